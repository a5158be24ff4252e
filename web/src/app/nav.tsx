import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from "react";

export type Tab = "inicio" | "envivo" | "clips" | "panel";

interface Nav {
  tab: Tab;
  /** Clips made while neither "Clips" nor "En vivo" was shown. */
  unread: number;
  setTab(tab: Tab): void;
  /** Counts one clip as unread unless a tab that shows clips is open. */
  markUnread(): void;
}

const NavContext = createContext<Nav | null>(null);

export function NavProvider({ children }: { children: ReactNode }) {
  const [tab, setTabState] = useState<Tab>("inicio");
  const [unread, setUnread] = useState(0);
  const tabRef = useRef(tab);

  const setTab = useCallback((next: Tab) => {
    tabRef.current = next;
    setTabState(next);
    if (next === "clips" || next === "envivo") setUnread(0);
  }, []);
  const markUnread = useCallback(() => {
    if (tabRef.current !== "clips" && tabRef.current !== "envivo") setUnread((n) => n + 1);
  }, []);

  const nav = useMemo(() => ({ tab, unread, setTab, markUnread }), [tab, unread, setTab, markUnread]);
  return <NavContext.Provider value={nav}>{children}</NavContext.Provider>;
}

export function useNav(): Nav {
  const nav = useContext(NavContext);
  if (!nav) throw new Error("navigation used outside the page root");
  return nav;
}
