import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { invoke } from "../native";
import { keepIfEqual } from "../lib/equal";
import * as storage from "../lib/storage";
import { DEFAULT_BRAND, DEFAULT_MUSIC, type Brand, type Music, type ProfilesView } from "../lib/types";
import { useAccounts } from "./accounts";
import { useLatest } from "./useLatest";

interface Profile {
  brand: Brand;
  music: Music;
  /** The client profiles, once read. */
  profiles: ProfilesView | null;
  /** The system-wide clip shortcut. */
  shortcut: string;
  turbo: storage.TurboSettings;
  /** Stores the turbo settings. */
  setTurbo(turbo: storage.TurboSettings): void;
  setBrand(brand: Brand): void;
  setMusic(music: Music): void;
  setProfiles(view: ProfilesView): void;
  setShortcut(shortcut: string): void;
  /** The latest music record, also between renders (the automatic music step reads it). */
  currentMusic(): Music;
  /** After a switch of client profile: the accounts, brand and music of the new profile. */
  reloadProfileState(): Promise<void>;
}

const ProfileContext = createContext<Profile | null>(null);

/** What belongs to the current client profile and the page's settings: brand, music, profiles, shortcut, turbo. */
export function ProfileProvider({ children }: { children: ReactNode }) {
  const accounts = useAccounts();
  // A reply equal to the record held keeps the old object: nothing re-renders.
  const [brand, setBrandState] = useState<Brand>(DEFAULT_BRAND);
  const [music, setMusicState] = useState<Music>(DEFAULT_MUSIC);
  const [profiles, setProfilesState] = useState<ProfilesView | null>(null);
  const setBrand = useCallback((next: Brand) => setBrandState((prev) => keepIfEqual(prev, next)), []);
  const setMusic = useCallback((next: Music) => setMusicState((prev) => keepIfEqual(prev, next)), []);
  const setProfiles = useCallback((next: ProfilesView) => setProfilesState((prev) => keepIfEqual(prev, next)), []);
  const [shortcut, setShortcut] = useState("Control+Alt+KeyC");
  const [turbo, setTurboState] = useState(storage.readTurbo);
  const musicRef = useLatest(music);
  const reloadAccounts = accounts.reload;

  // Start-up: a failed read leaves the value as it was; of the settings only the shortcut is used.
  useEffect(() => {
    let gone = false;
    const keep =
      <T,>(set: (v: T) => void) =>
      (v: T) => {
        if (!gone) set(v);
      };
    const ignore = () => {};
    invoke("profiles_get").then(keep(setProfiles), ignore);
    invoke("brand_get").then(keep(setBrand), ignore);
    invoke("music_get").then(keep(setMusic), ignore);
    invoke("settings_get").then(
      keep((s) => setShortcut(s.shortcut)),
      ignore,
    );
    return () => {
      gone = true;
    };
  }, []);

  const value = useMemo<Profile>(
    () => ({
      brand,
      music,
      profiles,
      shortcut,
      turbo,
      setBrand,
      setMusic,
      setProfiles,
      setShortcut,
      setTurbo(next: storage.TurboSettings) {
        storage.writeTurbo(next);
        setTurboState(next);
      },
      currentMusic: () => musicRef.current,
      async reloadProfileState() {
        await Promise.all([
          reloadAccounts(),
          invoke("brand_get").then(setBrand, () => {}),
          invoke("music_get").then(setMusic, () => {}),
        ]);
        // The per-clip publishing results of the old profile are dropped by the publishing state,
        // which follows the active profile.
      },
    }),
    [brand, music, profiles, shortcut, turbo, setBrand, setMusic, setProfiles, reloadAccounts],
  );
  return <ProfileContext.Provider value={value}>{children}</ProfileContext.Provider>;
}

export function useProfile(): Profile {
  const p = useContext(ProfileContext);
  if (!p) throw new Error("profile used outside the page root");
  return p;
}
