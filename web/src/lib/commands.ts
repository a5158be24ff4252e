// Every native command the page calls and every event it hears, with the
// types of their arguments, replies and payloads: `invoke` and `listen` take
// their names from here, so a misspelt name, a missing argument or a reply
// read as the wrong record is a type error instead of a failure at run time.
import type {
  Brand,
  ClipInfo,
  ClipResult,
  ConnectorStatus,
  CreatorInfoView,
  ModelProgress,
  Music,
  PostRequest,
  ProfilesView,
  PublishRequest,
  SettingsView,
  StreamInfo,
  SuggestedCopy,
  TikTokPostResult,
  UpdateInfo,
  VerticalResult,
  VideoStats,
  VodProgress,
  YouTubePublishResult,
} from "./types";

type None = Record<string, never>;

export interface Commands {
  // Streams and clipping.
  start_stream: { args: { url: string }; reply: StreamInfo };
  pause_stream: { args: { id: number }; reply: StreamInfo };
  resume_stream: { args: { id: number }; reply: StreamInfo };
  stop_stream: { args: { id: number }; reply: null };
  list_streams: { args: None; reply: StreamInfo[] };
  stream_play_url: { args: { id: number }; reply: string | null };
  channel_is_live: { args: { url: string }; reply: boolean };
  /** A JPEG data address, or null. */
  stream_preview: { args: { id: number }; reply: string | null };
  create_clip: { args: { id: number; secs: number }; reply: ClipInfo };
  /** A null length stops the series. */
  set_series: { args: { id: number; secs: number | null }; reply: StreamInfo };
  set_auto_clips: { args: { on: boolean }; reply: null };
  /** The number of clips made. */
  vod_clips: { args: { url: string; count: number }; reply: number };
  vod_cancel: { args: None; reply: null };
  trim_clip: { args: { path: string; start: number; end: number }; reply: ClipResult };

  // Clip files and edits.
  reveal_clip: { args: { path: string }; reply: null };
  /** The saved path, or null when the user cancelled the save panel. */
  export_clip: { args: { path: string }; reply: string | null };
  delete_clip: { args: { path: string }; reply: null };
  make_montage: { args: { paths: string[]; seconds: number }; reply: ClipResult };
  apply_brand: { args: { path: string }; reply: ClipResult };
  add_music: { args: { path: string }; reply: ClipResult };
  make_vertical: {
    args: {
      path: string;
      layout: string;
      captions: boolean;
      style?: string;
      animated?: boolean;
      /** The camera box [x, y, w, h] in fractions of the frame; null for the automatic camera. */
      cam?: [number, number, number, number] | null;
      punch?: boolean;
      emojis?: boolean;
    };
    reply: VerticalResult;
  };
  captions_model_ready: { args: None; reply: boolean };
  download_captions_model: { args: None; reply: null };
  brand_get: { args: None; reply: Brand };
  brand_set: { args: { brand: Brand }; reply: Brand };
  brand_set_logo: { args: { pngBase64: string }; reply: Brand };
  brand_clear_logo: { args: None; reply: Brand };
  music_get: { args: None; reply: Music };
  /** Answers the record unchanged when the user cancelled the panel. */
  music_pick: { args: None; reply: Music };
  music_set: { args: { volume: number; auto: boolean }; reply: Music };
  music_clear: { args: None; reply: Music };

  // Publishing.
  youtube_channel: { args: None; reply: string | null };
  /** The channel's title. */
  youtube_connect: { args: None; reply: string };
  youtube_disconnect: { args: None; reply: null };
  youtube_publish: { args: { req: PublishRequest }; reply: YouTubePublishResult };
  /** Videos the service does not know are left out of the reply. */
  youtube_stats: { args: { ids: string[] }; reply: VideoStats[] };
  youtube_set_title: { args: { id: string; title: string }; reply: null };
  open_video: { args: { url: string }; reply: null };
  tiktok_account: { args: None; reply: string | null };
  /** The account's display name. */
  tiktok_connect: { args: None; reply: string };
  tiktok_disconnect: { args: None; reply: null };
  tiktok_creator_info: { args: None; reply: CreatorInfoView };
  tiktok_post: { args: { req: PostRequest }; reply: TikTokPostResult };
  cancel_sign_in: { args: None; reply: null };
  suggest_copy: {
    args: { path: string; platform: "youtube" | "tiktok"; source: string; highlight?: string | null };
    reply: SuggestedCopy;
  };

  // Settings, profiles, assistants and updates.
  settings_get: { args: None; reply: SettingsView };
  settings_set_buffer: { args: { minutes: number }; reply: SettingsView };
  settings_set_preview: { args: { height: number }; reply: SettingsView };
  settings_set_shortcut: { args: { shortcut: string }; reply: SettingsView };
  settings_set_autostart: { args: { on: boolean }; reply: SettingsView };
  settings_pick_clips_dir: { args: None; reply: SettingsView };
  profiles_get: { args: None; reply: ProfilesView };
  profile_switch: { args: { id: string }; reply: ProfilesView };
  profile_add: { args: { name: string }; reply: ProfilesView };
  profile_rename: { args: { id: string; name: string }; reply: ProfilesView };
  profile_remove: { args: { id: string }; reply: ProfilesView };
  mcp_status: { args: None; reply: ConnectorStatus };
  mcp_set_enabled: { args: { on: boolean }; reply: ConnectorStatus };
  mcp_claude: { args: { on: boolean }; reply: ConnectorStatus };
  mcp_chatgpt: { args: { on: boolean; newLink?: boolean }; reply: ConnectorStatus };
  app_version: { args: None; reply: string };
  update_check: { args: None; reply: UpdateInfo | null };
  /** Settles only on failure: on success the application restarts. */
  update_install: { args: None; reply: null };
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]["args"];
export type ReplyOf<K extends CommandName> = Commands[K]["reply"];
/** The argument list after the name: optional for a command without arguments. */
export type ArgsParam<K extends CommandName> = None extends ArgsOf<K> ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];

export interface Events {
  "auto-clip": ClipInfo;
  "global-clip": null;
  "vod-progress": VodProgress;
  "vod-clip": ClipInfo;
  /** Bytes so far and the total, when known. */
  "update-progress": [number, number | null];
  "captions-model-progress": ModelProgress;
  "mcp-clip": ClipInfo;
  "mcp-vertical": { source: string; vertical: VerticalResult };
}

export type EventName = keyof Events;
