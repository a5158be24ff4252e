// Records exchanged with the native side, as its JSON replies and events carry them.

export interface Highlight {
  score: number;
  loudDb: number;
  chatRatio: number;
  hype: number;
  action?: number;
}

export interface ClipInfo {
  streamId: number;
  url: string;
  path: string;
  thumbnail: string | null;
  durationSecs: number;
  tookMs: number;
  createdAt: number;
  highlight?: Highlight;
  trigger?: string;
  part?: number;
}

export type DerivedKind = "recorte" | "musica" | "marca" | "resumen";

/** One element of the page's clip list: a clip record plus what only the page sets. */
export interface ClipItem extends ClipInfo {
  vertical?: boolean;
  source?: string;
  derived?: DerivedKind;
  music?: boolean;
}

export interface ClipResult {
  path: string;
  thumbnail: string | null;
  durationSecs: number;
  tookMs: number;
}

export interface VerticalResult {
  path: string;
  thumbnail: string | null;
  captions: number;
  transcribeMs: number;
  renderMs: number;
  encoder: string;
  framing: string;
}

export interface StreamInfo {
  id: number;
  url: string;
  bufferedSecs: number;
  uptimeSecs: number;
  alive: boolean;
  paused: boolean;
  chatLive: boolean;
  seriesSecs: number | null;
  seriesMade: number;
}

/** Progress of a past-broadcast search. */
export type VodProgress = { stage: "listening"; secs: number } | { stage: "fetching"; n: number; total: number };

export interface UpdateInfo {
  version: string;
  current: string;
  notes: string | null;
}

export interface Brand {
  logo: string | null;
  corner: string;
  logoHeight: number;
  captionStyle: string;
  logoOnVertical: boolean;
}

export interface Music {
  song: string | null;
  name: string | null;
  songSecs: number;
  volume: number;
  auto: boolean;
  position?: number;
}

export interface Profile {
  id: string;
  name: string;
}

export interface ProfilesView {
  active: string;
  list: Profile[];
  max: number;
}

export interface SettingsView {
  clipsDir: string;
  bufferMinutes: number;
  bufferChoices: number[];
  shortcut: string;
  shortcutChoices: string[];
  autostart: boolean;
  previewHeight: number;
  previewChoices: number[];
}

/** The assistant connections; `enabled` and `chatgpt` are the stored switches. */
export interface ConnectorStatus {
  enabled: boolean;
  chatgpt: boolean;
  chatgptLink: string | null;
  claudeInstalled: boolean;
  claudeConnected: boolean;
  /** The running executable's path, "" when unknown. */
  command: string;
}

export interface SuggestedCopy {
  title: string;
  description: string;
  hashtags: string[];
}

export interface PublishRequest {
  path: string;
  title: string;
  description: string;
  privacy: "public" | "unlisted" | "private";
  /** UTC, 24 characters with milliseconds; absent to publish now. */
  publishAt?: string;
}

export interface YouTubePublishResult {
  videoId: string;
  url: string;
  tookMs: number;
}

export interface VideoStats {
  id: string;
  title: string;
  views: number;
  likes: number;
  comments: number;
}

export interface PostRequest {
  path: string;
  title: string;
  mode: "draft" | "direct";
  privacy: string;
  allowComment: boolean;
  allowDuet: boolean;
  allowStitch: boolean;
}

export interface TikTokPostResult {
  publishId: string;
  tookMs: number;
}

export interface CreatorInfoView {
  creatorNickname: string;
  privacyLevelOptions: string[];
  commentDisabled: boolean;
  duetDisabled: boolean;
  stitchDisabled: boolean;
  maxVideoPostDurationSec: number;
}

/** Progress of the speech model's download; a total of 0 is unknown. */
export interface ModelProgress {
  downloaded: number;
  total: number;
}

export const DEFAULT_BRAND: Brand = {
  logo: null,
  corner: "top-right",
  logoHeight: 0.08,
  captionStyle: "classic",
  logoOnVertical: true,
};

export const DEFAULT_MUSIC: Music = { song: null, name: null, songSecs: 0, volume: 30, auto: false };

/** Streams recorded at once. */
export const MAX_STREAMS = 5;
