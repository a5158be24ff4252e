import { useEffect, useState } from "react";
import { invoke } from "./native";
import { LivePlayer } from "./live/LivePlayer";

export function App() {
  const [version, setVersion] = useState<string | null>(null);
  const [playUrl, setPlayUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    invoke<string>("app_version").then(
      (v) => live && setVersion(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <header className="kv-topbar" data-testid="topbar">
      <span className="kv-wordmark">
        ▶ KEST<b>RAVO</b>
      </span>
      {version && <span className="kv-version" data-testid="app-version">v{version}</span>}
      {playUrl && <LivePlayer url={playUrl} onPlaying={() => {}} onFailure={() => setPlayUrl(null)} />}
    </header>
  );
}
