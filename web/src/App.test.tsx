import { afterEach, expect, it, vi } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { App } from "./App";

afterEach(() => {
  cleanup();
  delete (window as { webkit?: unknown }).webkit;
});

it("shows the wordmark and the version from the native side", async () => {
  const postMessage = vi.fn(async (msg: { name: string }) =>
    msg.name === "app_version" ? { ok: true, value: '"0.3.6"' } : { ok: false, error: "no" },
  );
  (window as { webkit?: unknown }).webkit = { messageHandlers: { kestravo: { postMessage } } };
  render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  expect(screen.getByTestId("topbar").textContent).toContain("KESTRAVO");
  expect(await screen.findByText("v0.3.6")).toBeTruthy();
});
