import { SettingsIcon } from 'lucide-react';
import { useEffect, useState } from 'react';
import { type Location, useLocation, useNavigate } from 'react-router';
import { Button } from '../ui/button';
import { Tabs, TabsList, TabsTrigger } from '../ui/tabs';
import { activeNavId, navEntries } from './navigation';
import { UpdateDialog } from '../service/UpdateDialog';
import { ShellRoutes } from './routes';
import { SettingsDialog } from './SettingsDialog';
import { useHasTaskAlert, useHasUpdate, useUpdateDetails } from './storeSeams';

/** The one screen: top bar with the section tabs, the routed page below, and the shell's dialogs. */
export function AppShell() {
  const location = useLocation();
  const navigate = useNavigate();
  // The router shows a section that is still loading only once it has
  // loaded; the tab chosen meanwhile shows at once and takes the next click
  // on any other tab, the one still shown among them. Otherwise derived on
  // every render so the strip always agrees with the route, however the path
  // changed.
  const [chosen, setChosen] = useState<{ id: string; at: Location }>();
  const activeId = chosen?.at === location ? chosen.id : activeNavId(location.pathname);
  const hasTaskAlert = useHasTaskAlert();
  const hasUpdate = useHasUpdate();
  const { currentVersion, latestVersion, ignoreLatest } = useUpdateDetails();
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [updateOpen, setUpdateOpen] = useState(false);

  // Opens on a rise of `hasUpdate` only: once closed, the dialog stays closed
  // until the flag has gone false and come back.
  useEffect(() => {
    if (hasUpdate) setUpdateOpen(true);
  }, [hasUpdate]);

  const selectTab = (id: string) => {
    // On a remote's browser or a repository page the tab is already
    // selected; choosing it again must not leave the page.
    if (id === activeId) return;
    const entry = navEntries.find((candidate) => candidate.id === id);
    if (!entry) return;
    setChosen({ id, at: location });
    navigate(entry.basePath);
  };

  return (
    <div className="flex h-screen flex-col overflow-hidden bg-muted/30">
      <header className="fixed inset-x-0 top-0 z-40 flex h-14 items-center gap-2 border-b bg-background/80 px-4 backdrop-blur-sm">
        <div className="flex min-w-0 flex-1 justify-center">
          <Tabs value={activeId} onValueChange={selectTab}>
            <TabsList className="rounded-2xl">
              {navEntries.map(({ id, label, icon: Icon }) => (
                <TabsTrigger key={id} value={id} className="rounded-xl px-3">
                  <span className="relative inline-flex">
                    <Icon className="size-4" />
                    {id === 'task' && hasTaskAlert && (
                      <span
                        data-task-alert=""
                        aria-hidden="true"
                        className="absolute -top-1 -right-1 size-2.5 rounded-full bg-red-500"
                      />
                    )}
                  </span>
                  {/* Kept for screen readers when the window is too narrow to show it. */}
                  <span className="max-sm:sr-only">{label}</span>
                </TabsTrigger>
              ))}
            </TabsList>
          </Tabs>
        </div>
        <Button
          variant="ghost"
          size="icon"
          className="size-8"
          aria-label="Settings"
          title="Settings"
          onClick={() => setSettingsOpen(true)}
        >
          <SettingsIcon />
        </Button>
      </header>
      <main className="min-h-0 flex-1 overflow-y-auto px-4 pt-16 pb-4">
        <ShellRoutes />
      </main>
      <SettingsDialog open={settingsOpen} onOpenChange={setSettingsOpen} />
      <UpdateDialog
        open={updateOpen}
        onOpenChange={setUpdateOpen}
        currentVersion={currentVersion}
        latestVersion={latestVersion}
        onIgnoreClick={ignoreLatest}
      />
    </div>
  );
}
