import { act, cleanup, render, screen } from "@testing-library/react";
import { Profiler, StrictMode } from "react";
import { afterEach, beforeEach, vi } from "vitest";
import { App } from "../App";
import { KEYS } from "../lib/storage";
import { removeBridge } from "./bridge";
import type { ClipInfo, StreamInfo } from "../lib/types";

/** Moves the fake clock on and lets every promise that it unblocks settle. */
export async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/**
 * Renders the whole page as main.tsx does (strict mode) and lets start-up
 * settle. `onCommit` is called at every commit of the page's tree.
 */
export async function renderApp({ onCommit }: { onCommit?: () => void } = {}) {
  const view = render(
    <StrictMode>
      <Profiler id="page" onRender={() => onCommit?.()}>
        <App />
      </Profiler>
    </StrictMode>,
  );
  await advance(0);
  return view;
}

export function clipInfo(path: string, over: Partial<ClipInfo> = {}): ClipInfo {
  return {
    streamId: 1,
    url: "https://www.twitch.tv/ibai",
    path,
    thumbnail: path.replace(/\.mp4$/, ".jpg"),
    durationSecs: 30.2,
    tookMs: 180,
    createdAt: Date.now(),
    ...over,
  };
}

export function streamInfo(id: number, over: Partial<StreamInfo> = {}): StreamInfo {
  return {
    id,
    url: `https://www.twitch.tv/canal${id}`,
    bufferedSecs: 42,
    uptimeSecs: 50,
    alive: true,
    paused: false,
    chatLive: false,
    seriesSecs: null,
    seriesMade: 0,
    ...over,
  };
}

/** Fake clock, clean storage (guide already seen) and no bridge between the page tests. */
export function setUpPageTests() {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    localStorage.setItem(KEYS.onboarded, "yes");
  });
  afterEach(() => {
    cleanup();
    removeBridge();
    vi.useRealTimers();
    localStorage.clear();
  });
}

export const toastText = () => screen.getByTestId("toast-region").textContent;

/**
 * Buttons whose name holds no letter or digit: an icon alone ("🗑", "×", "■") that a
 * screen reader, or a window without an emoji font, leaves unnamed.
 */
export function unnamedButtons(root: ParentNode = document): string[] {
  return [...root.querySelectorAll("button")]
    .filter((b) => {
      const labelledBy = b.getAttribute("aria-labelledby");
      const name = labelledBy
        ? labelledBy.split(" ").map((id) => document.getElementById(id)?.textContent ?? "").join(" ")
        : (b.getAttribute("aria-label") ?? b.textContent ?? "");
      return !/[\p{L}\p{N}]/u.test(name);
    })
    .map((b) => b.outerHTML.slice(0, 120));
}

/**
 * Text fields, areas and lists without a name of their own: a placeholder is
 * no name (it goes as soon as something is typed, and many readers skip it).
 */
export function unnamedFields(root: ParentNode = document): string[] {
  return [...root.querySelectorAll<HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement>("input, textarea, select")]
    .filter((f) => !["hidden", "checkbox", "radio", "range", "file", "button", "submit"].includes(f.type))
    .filter((f) => !f.getAttribute("aria-label")?.trim() && !f.getAttribute("aria-labelledby") && !f.labels?.length)
    .map((f) => f.outerHTML.slice(0, 120));
}
