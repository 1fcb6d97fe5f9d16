import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
// Loaded first so the host can deliver events before anything else runs.
import './host/bridge';
import './testBuild';
import { App } from './shell/App';
import { startRemoteList } from './shell/startup';
import './ui/styles.css';

const container = document.getElementById('root');
if (!container) {
  throw new Error('The page has no #root element to render into.');
}

// The remote list is what the first screen waits for longest: its rclone run
// starts before the page's first render, not after.
void startRemoteList();

createRoot(container).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
