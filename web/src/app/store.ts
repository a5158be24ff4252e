import { useCallback, useSyncExternalStore } from "react";

/**
 * A value outside React that components read a slice of: a component re-renders
 * only when its own slice changes, not whenever the value does. Used for state
 * that many cards read by key (the busy marker, the armed delete, turbo lines).
 */
export interface Store<T> {
  get(): T;
  set(next: T | ((prev: T) => T)): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<T>(initial: T): Store<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(next) {
      const v = typeof next === "function" ? (next as (prev: T) => T)(value) : next;
      if (Object.is(v, value)) return;
      value = v;
      for (const l of [...listeners]) l();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** The slice `select` of the store's value; `select` must answer equal slices with `Object.is`. */
export function useStoreSlice<T, S>(store: Store<T>, select: (value: T) => S): S {
  const get = useCallback(() => select(store.get()), [store, select]);
  return useSyncExternalStore(store.subscribe, get, get);
}
