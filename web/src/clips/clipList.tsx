import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { invoke } from "../native";
import { useNav } from "../app/nav";
import { useNotify } from "../app/toasts";
import { useProfile } from "../app/profile";
import { createStore, useStoreSlice, type Store } from "../app/store";
import { useEvent } from "../app/useEvent";
import { useLatest } from "../app/useLatest";
import { errorText } from "../lib/errors";
import {
  DERIVED_LABELS,
  derivedRecord,
  filterClips,
  filterCounts,
  pairClips,
  momentReason,
  musicRecord,
  oneDecimal,
  verticalRecord,
  verticalToast,
  viralScore,
  type Card,
  type ClipFilter,
} from "../lib/clips";
import * as storage from "../lib/storage";
import type { ClipInfo, ClipItem, ClipResult, DerivedKind, VerticalResult } from "../lib/types";

const DELETE_ARM_MS = 3000;

interface ClipList {
  /** Newest first; records are replaced by path and removed by path. */
  clips: ClipItem[];
  filter: ClipFilter;
  setFilter(f: ClipFilter): void;
  /** The filtered records as cards, computed once per change of the list or the filter. */
  cards: Card[];
  /** The count of each filter chip, computed once per change of the list. */
  counts: Record<ClipFilter, number>;
  /** Records that are not verticals (a montage needs two). */
  notVertical: number;
}

interface ClipActions {
  /** The latest list, also between renders. */
  current(): ClipItem[];
  /** A new cut clip: on top, counted, marked unread. The automatic music step is separate. */
  addNewClip(info: ClipInfo): ClipItem;
  /** Puts the automatic music on a record when it is on; one record at a time, in arrival order. */
  autoMusic(record: ClipItem): Promise<ClipItem>;
  addDerived(source: ClipItem, reply: ClipResult, kind: DerivedKind): ClipItem;
  addVertical(source: ClipItem, reply: VerticalResult): ClipItem;
  /** The delete button: a first press arms the clip for 3 s, a second one deletes it. */
  pressDelete(path: string): void;
  armed: Store<string | null>;
  /** The turbo status line of each record, by path. */
  turboStatus: Store<Record<string, string>>;
  /** The one clip whose video plays, if any, and the view it plays in. */
  playing: Store<Playing | null>;
  /** Where automatic clips with a moment go while turbo is on. */
  setTurboQueue(enqueue: ((record: ClipItem) => void) | null): void;
}

// The list and its filter change together; the actions never change, so views
// that only act on clips (cards, slots) do not re-render when the list does.
const ClipListContext = createContext<ClipList | null>(null);
const ClipActionsContext = createContext<ClipActions | null>(null);

export function ClipsProvider({ children }: { children: ReactNode }) {
  const { markUnread } = useNav();
  const notify = useNotify();
  const profile = useProfile();
  const [clips, setClipsState] = useState<ClipItem[]>([]);
  const [filter, setFilter] = useState<ClipFilter>("all");
  const clipsRef = useRef(clips);
  const profileRef = useLatest(profile);
  const musicChain = useRef<Promise<unknown>>(Promise.resolve());
  const turboQueue = useRef<((record: ClipItem) => void) | null>(null);
  const deleteTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(deleteTimer.current), []);

  const updateClips = useCallback((change: (list: ClipItem[]) => ClipItem[]) => {
    const next = change(clipsRef.current);
    if (next === clipsRef.current) return;
    clipsRef.current = next;
    setClipsState(next);
  }, []);

  // Made once for the page: the stores and the delete timer must not be made
  // again while it lives. What it calls (markUnread, notify, updateClips)
  // never changes.
  const [actions] = useState<ClipActions>(() => {
    const armed = createStore<string | null>(null);
    const turboStatus = createStore<Record<string, string>>({});
    const playing = createStore<Playing | null>(null);
    const top = (item: ClipItem) => updateClips((list) => [item, ...list]);
    return {
      armed,
      turboStatus,
      playing,
      current: () => clipsRef.current,
      setTurboQueue(enqueue) {
        turboQueue.current = enqueue;
      },
      addNewClip(info) {
        const item: ClipItem = { ...info };
        top(item);
        storage.countUsage("clips");
        markUnread();
        return item;
      },
      autoMusic(record) {
        const m = profileRef.current.currentMusic();
        if (!m.auto || !m.song) return Promise.resolve(record);
        const step = musicChain.current.then(async () => {
          try {
            const reply = await invoke("add_music", { path: record.path });
            const updated = musicRecord(record, reply);
            updateClips((list) => list.map((c) => (c.path === record.path ? updated : c)));
            return updated;
          } catch (err) {
            notify(`No pude poner la música: ${errorText(err)}`, true);
            return record;
          }
        });
        musicChain.current = step;
        return step;
      },
      addDerived(source, reply, kind) {
        const item = derivedRecord(source, reply, kind, Date.now());
        top(item);
        notify(`${DERIVED_LABELS[kind]} en ${oneDecimal(reply.tookMs / 1000)} s`);
        return item;
      },
      addVertical(source, reply) {
        const item = verticalRecord(source, reply, Date.now());
        top(item);
        storage.countUsage("verticals");
        markUnread();
        notify(verticalToast(reply));
        return item;
      },
      pressDelete(path) {
        clearTimeout(deleteTimer.current);
        if (armed.get() !== path) {
          armed.set(path);
          deleteTimer.current = setTimeout(() => armed.set(null), DELETE_ARM_MS);
          return;
        }
        armed.set(null);
        invoke("delete_clip", { path }).then(
          () => {
            updateClips((list) => list.filter((c) => c.path !== path));
            notify("Clip enviado a la Papelera");
          },
          (err) => notify(errorText(err), true),
        );
      },
    };
  });

  useEvent("auto-clip", (info) => {
    const item = actions.addNewClip(info);
    if (info.highlight) notify(`Momento detectado: ${momentReason(info.highlight)} · 🔥 ${viralScore(info.highlight)}`);
    else if (info.trigger === "chat") notify("El chat pidió un clip con !clip");
    else if (info.trigger === "serie" && info.part === 1) notify("Primer clip seguido listo; los demás llegan solos");
    void actions.autoMusic(item).then((record) => {
      if (record.highlight && profileRef.current.turbo.on) turboQueue.current?.(record);
    });
  });

  // Clips an assistant made: listed once, neither counted nor marked unread.
  useEvent("mcp-clip", (info) => {
    updateClips((list) => (list.some((c) => c.path === info.path) ? list : [{ ...info }, ...list]));
  });

  useEvent("mcp-vertical", (payload) => {
    const source = clipsRef.current.find((c) => c.path === payload?.source);
    if (source) actions.addVertical(source, payload.vertical);
  });

  const counts = useMemo(() => filterCounts(clips), [clips]);
  const notVertical = useMemo(() => clips.filter((c) => !c.vertical).length, [clips]);
  const cards = useMemo(() => pairClips(filterClips(clips, filter)), [clips, filter]);
  const list = useMemo(
    () => ({ clips, filter, setFilter, cards, counts, notVertical }),
    [clips, filter, cards, counts, notVertical],
  );
  return (
    <ClipActionsContext.Provider value={actions}>
      <ClipListContext.Provider value={list}>{children}</ClipListContext.Provider>
    </ClipActionsContext.Provider>
  );
}

export function useClipList(): ClipList {
  const c = useContext(ClipListContext);
  if (!c) throw new Error("clip list used outside the page root");
  return c;
}

export function useClipActions(): ClipActions {
  const c = useContext(ClipActionsContext);
  if (!c) throw new Error("clip actions used outside the page root");
  return c;
}

/** Whether this clip's delete button is armed. */
export function useArmed(path: string): boolean {
  const select = useCallback((armed: string | null) => armed === path, [path]);
  return useStoreSlice(useClipActions().armed, select);
}

/** The turbo status line of this clip, if any. */
export function useTurboStatus(path: string): string | undefined {
  const select = useCallback((m: Record<string, string>) => m[path], [path]);
  return useStoreSlice(useClipActions().turboStatus, select);
}

/** Where cards are shown: a clip played in one does not play in the other when the tab changes. */
export type CardPlace = "library" | "tray";

export interface Playing {
  path: string;
  place: CardPlace;
}

/** Whether this clip's video is the one playing, in this view. */
export function usePlaying(path: string, place: CardPlace): boolean {
  const select = useCallback((p: Playing | null) => p?.path === path && p.place === place, [path, place]);
  return useStoreSlice(useClipActions().playing, select);
}
