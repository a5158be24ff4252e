import { describe, expect, it } from "vitest";
import { fireEvent, screen } from "@testing-library/react";
import { clipInfo, renderApp, setUpPageTests, streamInfo, unnamedButtons, unnamedFields } from "./test/render";
import { installBridge } from "./test/bridge";
import { KEYS } from "./lib/storage";

setUpPageTests();

describe("control names", () => {
  it("names every button and text field of the top bar, the live page and the library with words", async () => {
    localStorage.setItem(KEYS.channels, JSON.stringify([{ url: "https://twitch.tv/ibai", name: "ibai", auto: true }]));
    const bridge = installBridge({
      list_streams: () => [streamInfo(1), streamInfo(2, { alive: false, paused: true })],
      youtube_channel: () => "Mi Canal",
    });
    await renderApp();
    const vertical = { path: "/c/a_9x16.mp4", thumbnail: null, captions: 0, transcribeMs: 1, renderMs: 1, encoder: "libx264", framing: "blur" };
    await bridge.emitAll("mcp-clip", [
      clipInfo("/c/a.mp4", { highlight: { score: 9, loudDb: 6, chatRatio: 2, hype: 0.4 } }),
      clipInfo("/c/b.mp4", { trigger: "chat" }),
    ]);
    await bridge.emit("mcp-vertical", { source: "/c/a.mp4", vertical });

    fireEvent.click(screen.getByTestId("tab-envivo"));
    fireEvent.click(screen.getByText("+ Añadir"));
    expect(unnamedButtons()).toEqual([]);
    expect(unnamedFields()).toEqual([]);
    fireEvent.click(screen.getByTestId("tab-clips"));
    // An armed delete button reads in words too.
    fireEvent.click(screen.getAllByLabelText("Mover a la Papelera (se puede recuperar desde ahí)")[0]);
    expect(unnamedButtons()).toEqual([]);
  });
});
