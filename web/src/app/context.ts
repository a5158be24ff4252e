import { createContext, useContext } from "react";
import type { ClipFilter } from "../lib/clips";
import type { TurboSettings, UsageKind } from "../lib/storage";
import type {
  Brand,
  ClipInfo,
  ClipItem,
  ClipResult,
  DerivedKind,
  Music,
  ProfilesView,
  StreamInfo,
  VerticalResult,
} from "../lib/types";

export type Tab = "inicio" | "envivo" | "clips" | "panel";

/**
 * The dialogs of the page. The root draws the ones built so far; the others
 * (editing, publishing, profile and settings screens) plug in here.
 */
export type Dialog =
  | { kind: "vod" }
  | { kind: "profile" }
  | { kind: "clients" }
  | { kind: "turbo" }
  | { kind: "onboarding" }
  | { kind: "brand" }
  | { kind: "music" }
  | { kind: "montage" }
  | { kind: "trim"; clip: ClipItem }
  | { kind: "vertical"; clip: ClipItem };

/** What every view of the page reads and asks of the root. */
export interface Kv {
  tab: Tab;
  setTab(tab: Tab): void;
  streams: StreamInfo[];
  /** The latest stream list, also between renders. */
  currentStreams(): StreamInfo[];
  refreshStreams(): Promise<void>;
  clips: ClipItem[];
  filter: ClipFilter;
  setFilter(f: ClipFilter): void;
  busy: string | null;
  /** Runs an operation under the busy marker `key`, cleared when it ends unless replaced meanwhile. */
  runBusy<T>(key: string, op: () => Promise<T>): Promise<T>;
  notify(text: string, error?: boolean): void;
  brand: Brand;
  music: Music;
  profiles: ProfilesView | null;
  shortcut: string;
  autoClips: boolean;
  setAutoClips(on: boolean): void;
  turbo: TurboSettings;
  turboStatus: Record<string, string>;
  youtubeName: string | null;
  tiktokName: string | null;
  youtubeWaiting: boolean;
  tiktokWaiting: boolean;
  connectYouTube(): Promise<string | null>;
  connectTikTok(): Promise<string | null>;
  armedDelete: string | null;
  pressDelete(path: string): void;
  /** A new cut clip: on top, counted, marked unread. The automatic music step is separate. */
  addNewClip(info: ClipInfo): ClipItem;
  autoMusic(record: ClipItem): Promise<ClipItem>;
  addDerived(source: ClipItem, reply: ClipResult, kind: DerivedKind): ClipItem;
  addVertical(source: ClipItem, reply: VerticalResult): ClipItem;
  count(kind: UsageKind): void;
  /** Starts a recording; true on success. */
  startStream(url: string): Promise<boolean>;
  clip(id: number, secs: number): Promise<void>;
  clipEverything(): void;
  setBrand(brand: Brand): void;
  setMusic(music: Music): void;
  setProfiles(view: ProfilesView): void;
  setShortcut(shortcut: string): void;
  /** After a switch of client profile: the accounts, brand and music of the new profile. */
  reloadProfileState(): Promise<void>;
  openDialog(d: Dialog): void;
  closeDialog(): void;
}

export const KvContext = createContext<Kv | null>(null);

export function useKv(): Kv {
  const kv = useContext(KvContext);
  if (!kv) throw new Error("useKv outside the page root");
  return kv;
}
