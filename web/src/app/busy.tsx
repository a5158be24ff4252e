import { createContext, useCallback, useContext, useMemo, type ReactNode } from "react";
import { createStore, useStoreSlice, type Store } from "./store";

/**
 * The busy marker: the one operation under way that disables its own button
 * ("start", "clip:{id}", "series:{id}", "resume:{id}", "music:{path}",
 * "logo:{path}"). A second operation replaces it; each clears only its own.
 */
const BusyContext = createContext<Store<string | null> | null>(null);

export function BusyProvider({ children }: { children: ReactNode }) {
  const store = useMemo(() => createStore<string | null>(null), []);
  return <BusyContext.Provider value={store}>{children}</BusyContext.Provider>;
}

function useBusyStore(): Store<string | null> {
  const store = useContext(BusyContext);
  if (!store) throw new Error("busy marker used outside the page root");
  return store;
}

/** Whether the operation `key` is the one under way; re-renders only when that answer changes. */
export function useBusy(key: string | null): boolean {
  const select = useCallback((current: string | null) => key !== null && current === key, [key]);
  return useStoreSlice(useBusyStore(), select);
}

export type RunBusy = <T>(key: string, op: () => Promise<T>) => Promise<T>;

/** Runs an operation under the busy marker `key`, cleared when it ends unless replaced meanwhile. */
export function useRunBusy(): RunBusy {
  const store = useBusyStore();
  return useCallback(
    async <T,>(key: string, op: () => Promise<T>): Promise<T> => {
      store.set(key);
      try {
        return await op();
      } finally {
        store.set((current) => (current === key ? null : current));
      }
    },
    [store],
  );
}
