import { AccountsProvider } from "./app/accounts";
import { BusyProvider } from "./app/busy";
import { DialogHost } from "./app/DialogHost";
import { DialogsProvider } from "./app/dialogs";
import { NavProvider, useNav } from "./app/nav";
import { ProfileProvider } from "./app/profile";
import { ToastLine, ToastsProvider } from "./app/toasts";
import { TopBar } from "./app/TopBar";
import { UpdateBar } from "./app/Update";
import { UpdateProvider } from "./app/updates";
import { ClipLibrary } from "./clips/ClipLibrary";
import { ClipsProvider } from "./clips/clipList";
import { HomeView } from "./home/HomeView";
import { LiveView } from "./live/LiveView";
import { UsagePanel } from "./panel/UsagePanel";
import { PublishingProvider } from "./publishing/publishing";
import { StreamsProvider } from "./live/streams";

/**
 * The page root. Each domain keeps its state in a provider of its own, so a
 * change re-renders only the views that read that domain; a provider inside
 * may use the ones around it.
 */
export function App() {
  return (
    <ToastsProvider>
      <NavProvider>
        <BusyProvider>
          <DialogsProvider>
            <AccountsProvider>
              <ProfileProvider>
                <ClipsProvider>
                  <PublishingProvider>
                    <StreamsProvider>
                      <UpdateProvider>
                        <Frame />
                      </UpdateProvider>
                    </StreamsProvider>
                  </PublishingProvider>
                </ClipsProvider>
              </ProfileProvider>
            </AccountsProvider>
          </DialogsProvider>
        </BusyProvider>
      </NavProvider>
    </ToastsProvider>
  );
}

/** The frame: top bar, update bar, the tab's view, dialogs and the toast line. */
function Frame() {
  const { tab } = useNav();
  return (
    <div className="kv-app">
      <TopBar />
      <UpdateBar />
      <main className="kv-main">
        {tab === "inicio" && <HomeView />}
        {/* The live page stays mounted on every tab: its slots, players and timers keep running. */}
        <div hidden={tab !== "envivo"}>
          <LiveView />
        </div>
        {tab === "clips" && <ClipLibrary />}
        {tab === "panel" && <UsagePanel />}
      </main>
      <DialogHost />
      <ToastLine />
    </div>
  );
}
