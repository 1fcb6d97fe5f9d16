import { useEffect, useState } from 'react';
import { createHashRouter, RouterProvider } from 'react-router';
import { ToastHost } from '../ui/toast';
import { AppShell } from './AppShell';
import { startPageOnce } from './startup';

// One route for every path: the shell holds the route table itself, so the
// top bar stays mounted across navigation.
const createRouter = () => createHashRouter([{ path: '/*', element: <AppShell /> }]);

/** The root view: the hash router with the shell, and the toast host beside it; starts the page once. */
export function App() {
  const [router] = useState(createRouter);
  // Right after the first showing, so the window never waits on a store.
  useEffect(startPageOnce, []);
  return (
    <div className="flex min-h-screen flex-col">
      <RouterProvider router={router} />
      <ToastHost richColors />
    </div>
  );
}
