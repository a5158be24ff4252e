import { createContext, useCallback, useContext, useState, type ReactNode } from "react";
import { createStore, useStoreSlice, type Store } from "./store";

/**
 * The busy marks: every operation under way that disables its own button
 * ("start", "clip:{id}", "series:{id}", "resume:{id}", "music:{path}",
 * "logo:{path}"), each held until it ends. Operations of other keys never
 * clear one another's mark (clipping every stream marks every slot); two of
 * the same key hold it until both have ended.
 */
type Running = ReadonlyMap<string, number>;

const BusyContext = createContext<Store<Running> | null>(null);

export function BusyProvider({ children }: { children: ReactNode }) {
  const [store] = useState(() => createStore<Running>(new Map()));
  return <BusyContext.Provider value={store}>{children}</BusyContext.Provider>;
}

function useBusyStore(): Store<Running> {
  const store = useContext(BusyContext);
  if (!store) throw new Error("busy marker used outside the page root");
  return store;
}

/** Whether an operation `key` is under way; re-renders only when that answer changes. */
export function useBusy(key: string | null): boolean {
  const select = useCallback((running: Running) => key !== null && running.has(key), [key]);
  return useStoreSlice(useBusyStore(), select);
}

export type RunBusy = <T>(key: string, op: () => Promise<T>) => Promise<T>;

/** Counts one more (+1) or one fewer (-1) operation of `key` under way. */
function counted(running: Running, key: string, step: 1 | -1): Running {
  const next = new Map(running);
  const n = (next.get(key) ?? 0) + step;
  if (n > 0) next.set(key, n);
  else next.delete(key);
  return next;
}

/** Runs an operation under the busy mark `key`, held until it ends. */
export function useRunBusy(): RunBusy {
  const store = useBusyStore();
  return useCallback(
    async <T,>(key: string, op: () => Promise<T>): Promise<T> => {
      store.set((running) => counted(running, key, 1));
      try {
        return await op();
      } finally {
        store.set((running) => counted(running, key, -1));
      }
    },
    [store],
  );
}
