import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { invoke } from "../native";
import { errorText, SIGN_IN_CANCELLED } from "../lib/errors";
import { useNotify } from "./toasts";

interface Accounts {
  /** The connected YouTube channel's name, or null. */
  youtubeName: string | null;
  /** The connected TikTok account's name, or null. */
  tiktokName: string | null;
  /** A sign-in that waits for the browser. */
  youtubeWaiting: boolean;
  tiktokWaiting: boolean;
  /** Runs the sign-in; answers the name, or null when it did not connect. */
  connectYouTube(): Promise<string | null>;
  connectTikTok(): Promise<string | null>;
  disconnectYouTube(): void;
  disconnectTikTok(): void;
  /** Reads both accounts again (after a switch of client profile); a failed read clears its name. */
  reload(): Promise<void>;
}

interface ConnectFlow {
  command: "youtube_connect" | "tiktok_connect";
  open: string;
  done: string;
  cancelled: string;
}
const YOUTUBE_FLOW: ConnectFlow = {
  command: "youtube_connect",
  open: "Abre el navegador y autoriza tu canal de YouTube",
  done: "YouTube conectado",
  cancelled: "Conexión con YouTube cancelada",
};
const TIKTOK_FLOW: ConnectFlow = {
  command: "tiktok_connect",
  open: "Abre el navegador y autoriza tu cuenta de TikTok",
  done: "TikTok conectado",
  cancelled: "Conexión con TikTok cancelada",
};

const AccountsContext = createContext<Accounts | null>(null);

/** The YouTube channel and TikTok account of the current profile, and their sign-in flows. */
export function AccountsProvider({ children }: { children: ReactNode }) {
  const notify = useNotify();
  const [youtubeName, setYoutubeName] = useState<string | null>(null);
  const [tiktokName, setTiktokName] = useState<string | null>(null);
  const [youtubeWaiting, setYoutubeWaiting] = useState(false);
  const [tiktokWaiting, setTiktokWaiting] = useState(false);

  // Start-up: a failed read leaves the account as it was.
  useEffect(() => {
    let gone = false;
    const keep = (set: (v: string | null) => void) => (v: string | null) => {
      if (!gone) set(v);
    };
    invoke("youtube_channel").then(keep(setYoutubeName), () => {});
    invoke("tiktok_account").then(keep(setTiktokName), () => {});
    return () => {
      gone = true;
    };
  }, []);

  const connect = useCallback(
    async (flow: ConnectFlow, setWaiting: (w: boolean) => void, setName: (n: string) => void) => {
      setWaiting(true);
      notify(flow.open);
      try {
        const name = await invoke(flow.command);
        setName(name);
        notify(`${flow.done}: ${name}`);
        return name;
      } catch (err) {
        const text = errorText(err);
        if (text === SIGN_IN_CANCELLED) notify(flow.cancelled);
        else notify(text, true);
        return null;
      } finally {
        setWaiting(false);
      }
    },
    [notify],
  );

  const actions = useMemo(
    () => ({
      connectYouTube: () => connect(YOUTUBE_FLOW, setYoutubeWaiting, setYoutubeName),
      connectTikTok: () => connect(TIKTOK_FLOW, setTiktokWaiting, setTiktokName),
      disconnectYouTube() {
        invoke("youtube_disconnect").catch((err) => notify(errorText(err), true));
        setYoutubeName(null);
      },
      disconnectTikTok() {
        invoke("tiktok_disconnect").catch((err) => notify(errorText(err), true));
        setTiktokName(null);
      },
      async reload() {
        await Promise.all([
          invoke("youtube_channel").then(setYoutubeName, () => setYoutubeName(null)),
          invoke("tiktok_account").then(setTiktokName, () => setTiktokName(null)),
        ]);
      },
    }),
    [connect, notify],
  );

  const value = useMemo(
    () => ({ youtubeName, tiktokName, youtubeWaiting, tiktokWaiting, ...actions }),
    [youtubeName, tiktokName, youtubeWaiting, tiktokWaiting, actions],
  );
  return <AccountsContext.Provider value={value}>{children}</AccountsContext.Provider>;
}

export function useAccounts(): Accounts {
  const a = useContext(AccountsContext);
  if (!a) throw new Error("accounts used outside the page root");
  return a;
}
