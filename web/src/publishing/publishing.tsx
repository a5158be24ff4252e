import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { useAccounts } from "../app/accounts";
import { useProfile } from "../app/profile";
import { useStoreSlice } from "../app/store";
import { useNotify } from "../app/toasts";
import { useLatest } from "../app/useLatest";
import { useClipActions } from "../clips/clipList";
import type { ScheduledPost } from "./records";
import { createPublishing, type Publishing, type YouTubeResult } from "./service";

export type { YouTubeResult } from "./service";

const SCHEDULE_PERIOD_MS = 20_000;
const RESCUE_PERIOD_MS = 15 * 60_000;

const PublishingContext = createContext<Publishing | null>(null);

/**
 * Publishing that runs in the page: the per-clip results, scheduled TikTok
 * posts, the publication history with its rescue titles, and the turbo queue.
 */
export function PublishingProvider({ children }: { children: ReactNode }) {
  const notify = useNotify();
  const profile = useProfile();
  const accounts = useAccounts();
  const clipActions = useClipActions();
  const active = profile.profiles?.active ?? null;
  const page = useLatest({ profile, accounts, clipActions, notify, active });
  // Made once for the page: its stores, queues and sending marks must not be
  // made again while the page lives.
  const [publishing] = useState(() => createPublishing(() => page.current));

  // The scheduled posts: at start, every 20 s and at every change of the active profile.
  useEffect(() => {
    const timer = setInterval(() => void publishing.checkSchedule(), SCHEDULE_PERIOD_MS);
    return () => clearInterval(timer);
  }, [publishing]);

  // Rescue titles every 15 minutes; the first check runs as soon as the active profile is known.
  const rescueStarted = useRef(false);
  useEffect(() => {
    const timer = setInterval(() => void publishing.checkRescue(), RESCUE_PERIOD_MS);
    return () => clearInterval(timer);
  }, [publishing]);

  // A switch of client profile drops the old profile's results and lines.
  const shownProfile = useRef<string | null>(null);
  useEffect(() => {
    if (active === null) return;
    if (shownProfile.current !== null && shownProfile.current !== active) {
      publishing.youtube.set({});
      publishing.tiktok.set({});
    }
    shownProfile.current = active;
    void publishing.checkSchedule();
    if (!rescueStarted.current) {
      rescueStarted.current = true;
      void publishing.checkRescue();
    }
  }, [active, publishing]);

  // Turbo takes automatic clips from the clip list.
  const { setTurboQueue } = clipActions;
  useEffect(() => {
    setTurboQueue(publishing.enqueueTurbo);
    return () => setTurboQueue(null);
  }, [publishing, setTurboQueue]);

  return <PublishingContext.Provider value={publishing}>{children}</PublishingContext.Provider>;
}

export function usePublishing(): Publishing {
  const p = useContext(PublishingContext);
  if (!p) throw new Error("publishing used outside the page root");
  return p;
}

/** The YouTube result of this clip, if any. */
export function useYouTubeResult(path: string): YouTubeResult | undefined {
  const select = useCallback((m: Record<string, YouTubeResult>) => m[path], [path]);
  return useStoreSlice(usePublishing().youtube, select);
}

/** The TikTok status line of this clip, if any. */
export function useTikTokLine(path: string): string | undefined {
  const select = useCallback((m: Record<string, string>) => m[path], [path]);
  return useStoreSlice(usePublishing().tiktok, select);
}

const whole = <T,>(v: T) => v;

/** Every scheduled post; the card picks its own. */
export const useSchedule = (): ScheduledPost[] => useStoreSlice(usePublishing().schedule, whole);
