import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { createStore, useStoreSlice, type Store } from "./store";

const TOAST_MS = 3500;

export interface ToastState {
  text: string;
  error: boolean;
}

export type Notify = (text: string, error?: boolean) => void;

interface Toasts {
  notify: Notify;
  store: Store<ToastState | null>;
  stop(): void;
}

const ToastsContext = createContext<Toasts | null>(null);

/**
 * The toast line's state. Each call replaces the line and restarts its timer;
 * only the line itself re-renders, never the views that call `notify`.
 */
export function ToastsProvider({ children }: { children: ReactNode }) {
  // Made once for the page: the line's store and its timer must not be made again while it lives.
  const [toasts] = useState<Toasts>(() => {
    const store = createStore<ToastState | null>(null);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const notify: Notify = (text, error = false) => {
      clearTimeout(timer);
      store.set({ text, error });
      timer = setTimeout(() => store.set(null), TOAST_MS);
    };
    return { notify, store, stop: () => clearTimeout(timer) };
  });
  useEffect(() => () => toasts.stop(), [toasts]);
  return <ToastsContext.Provider value={toasts}>{children}</ToastsContext.Provider>;
}

function useToasts(): Toasts {
  const t = useContext(ToastsContext);
  if (!t) throw new Error("toasts used outside the page root");
  return t;
}

export const useNotify = (): Notify => useToasts().notify;

const whole = <T,>(v: T) => v;

/** The one toast line, in a polite status region that is always present. */
export function ToastLine() {
  const toast = useStoreSlice(useToasts().store, whole);
  return (
    <div className="kv-toast-region" role="status" aria-live="polite" data-testid="toast-region">
      {toast && (
        <div className={toast.error ? "kv-toast kv-toast-error" : "kv-toast"} data-testid="toast">
          {toast.text}
        </div>
      )}
    </div>
  );
}
