import { useEffect } from 'react';
import { HashRouter, Route, Routes } from 'react-router';
import { ToastHost } from '../ui/toast';
import { AppShell } from './AppShell';
import { startPageOnce } from './startup';

/** The root view: the hash router with the shell, and the toast host beside it; starts the page once. */
export function App() {
  // Right after the first showing, so the window never waits on a store.
  useEffect(startPageOnce, []);
  return (
    <div className="flex min-h-screen flex-col">
      {/* One route for every path: the shell holds the route table itself, so
          the top bar stays mounted across navigation. */}
      <HashRouter>
        <Routes>
          <Route path="/*" element={<AppShell />} />
        </Routes>
      </HashRouter>
      <ToastHost richColors />
    </div>
  );
}
