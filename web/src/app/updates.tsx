import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { invoke, listen } from "../native";
import { errorText } from "../lib/errors";
import type { UpdateInfo } from "../lib/types";
import { useDialogs } from "./dialogs";
import { useNotify } from "./toasts";

const UPDATE_MIN_GAP_MS = 900_000;
const UPDATE_PERIOD_MS = 6 * 3600_000;

interface Update {
  /** The version on offer, once a check found one. */
  offer: UpdateInfo | null;
  /** "Luego" was pressed: the bar stays hidden until the next launch. */
  putOff: boolean;
  /** The update dialog, opened by the forced first check. */
  dialogOpen: boolean;
  /** 0 to 1 while an install runs, else null. */
  progress: number | null;
  install(): void;
  /** A check asked for by the user: a new version becomes the offer; a failure is thrown. */
  checkNow(): Promise<UpdateInfo | null>;
  putOffOffer(): void;
  closeDialog(): void;
}

const UpdateContext = createContext<Update | null>(null);

/** The update checks, the offer and its install. */
export function UpdateProvider({ children }: { children: ReactNode }) {
  const notify = useNotify();
  const { closeKind } = useDialogs();
  const [offer, setOffer] = useState<UpdateInfo | null>(null);
  const [putOff, setPutOff] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [progress, setProgress] = useState<number | null>(null);
  const lastCheck = useRef(0);

  const check = useCallback(async (force: boolean) => {
    const now = Date.now();
    if (!force && now - lastCheck.current < UPDATE_MIN_GAP_MS) return;
    lastCheck.current = now;
    try {
      const info = await invoke("update_check");
      if (!info) return;
      setOffer(info);
      if (force) setDialogOpen(true);
    } catch {
      // Tried again at the next check.
    }
  }, []);

  useEffect(() => {
    const first = setTimeout(() => void check(true), 1000);
    const periodic = setInterval(() => void check(false), UPDATE_PERIOD_MS);
    const onFocus = () => void check(false);
    window.addEventListener("focus", onFocus);
    return () => {
      clearTimeout(first);
      clearInterval(periodic);
      window.removeEventListener("focus", onFocus);
    };
  }, [check]);

  const install = useCallback(async () => {
    setDialogOpen(false);
    closeKind("profile");
    setProgress(0);
    const stop = await listen("update-progress", (payload) => {
      const [bytes, total] = Array.isArray(payload) ? payload : [0, null];
      if (typeof total === "number" && total > 0) setProgress(Math.min(1, bytes / total));
    });
    try {
      await invoke("update_install");
    } catch (err) {
      setProgress(null);
      notify(errorText(err), true);
    } finally {
      stop();
    }
  }, [closeKind, notify]);

  const value = useMemo<Update>(
    () => ({
      offer,
      putOff,
      dialogOpen,
      progress,
      install: () => void install(),
      async checkNow() {
        lastCheck.current = Date.now();
        const info = await invoke("update_check");
        if (info) setOffer(info);
        return info;
      },
      putOffOffer: () => setPutOff(true),
      closeDialog: () => setDialogOpen(false),
    }),
    [offer, putOff, dialogOpen, progress, install],
  );
  return <UpdateContext.Provider value={value}>{children}</UpdateContext.Provider>;
}

export function useUpdate(): Update {
  const u = useContext(UpdateContext);
  if (!u) throw new Error("update used outside the page root");
  return u;
}
