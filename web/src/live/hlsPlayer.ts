// Plays a live HLS address in a muted inline video. hls.js is fetched only when
// the first player is needed; where it is missing or unsupported (or fails
// fatally) the web view's own HLS playback is tried.

export interface PlayerHandle {
  destroy(): void;
}

export interface PlayerCallbacks {
  onFailure(): void;
}

type HlsModule = typeof import("hls.js");
let hlsModule: Promise<HlsModule | null> | null = null;

export function loadHlsModule(): Promise<HlsModule | null> {
  hlsModule ??= import("hls.js").catch(() => {
    hlsModule = null;
    return null;
  });
  return hlsModule;
}

const HLS_TYPE = "application/vnd.apple.mpegurl";

export function attachPlayer(video: HTMLVideoElement, url: string, cb: PlayerCallbacks): PlayerHandle {
  let gone = false;
  let hls: import("hls.js").default | null = null;
  let nativeSet = false;
  const onNativeError = () => {
    if (!gone) cb.onFailure();
  };

  const fallback = () => {
    hls?.destroy();
    hls = null;
    if (gone) return;
    if (!video.canPlayType(HLS_TYPE)) {
      cb.onFailure();
      return;
    }
    nativeSet = true;
    video.addEventListener("error", onNativeError);
    video.src = url;
    video.play()?.catch(() => {});
  };

  loadHlsModule().then((mod) => {
    if (gone) return;
    const Hls = mod?.default;
    if (!Hls || !Hls.isSupported()) {
      fallback();
      return;
    }
    const player = new Hls({
      enableWorker: false,
      lowLatencyMode: true,
      liveSyncDurationCount: 2,
      maxBufferLength: 8,
    });
    hls = player;
    player.on(Hls.Events.ERROR, (_event, data) => {
      if (data.fatal && hls === player) fallback();
    });
    player.loadSource(url);
    player.attachMedia(video);
    video.play()?.catch(() => {});
  }, fallback);

  return {
    destroy() {
      gone = true;
      if (hls) {
        hls.destroy();
        hls = null;
      }
      if (nativeSet) {
        video.removeEventListener("error", onNativeError);
        video.removeAttribute("src");
        video.load();
      }
    },
  };
}
