import { useEffect, useRef } from "react";
import { useLatest } from "../app/useLatest";
import { attachPlayer } from "./hlsPlayer";

// A muted, inline live video of one stream's HLS address.
export function LivePlayer(props: { url: string; onPlaying(): void; onFailure(): void }) {
  const ref = useRef<HTMLVideoElement>(null);
  const callbacks = useLatest(props);
  useEffect(() => {
    const video = ref.current;
    if (!video) return;
    const handle = attachPlayer(video, props.url, { onFailure: () => callbacks.current.onFailure() });
    return () => handle.destroy();
  }, [props.url]);
  return (
    <video
      ref={ref}
      className="kv-player"
      data-testid="live-player"
      muted
      autoPlay
      playsInline
      onPlaying={() => callbacks.current.onPlaying()}
    />
  );
}
