// One folder of one remote: a breadcrumb from Manage down to the folder, and
// its subfolders and files. Listings come from rclone through the shared
// listing cache, so a folder seen in the last ten minutes shows at once.
import { useVirtualizer } from '@tanstack/react-virtual';
import { FileIcon, FolderIcon } from 'lucide-react';
import { Fragment, useEffect, useMemo, useRef, useState } from 'react';
import { Link, useLocation, useParams } from 'react-router';
import { errorText } from '../host/errorText';
import { readFolder, type FolderListing } from '../tools/rclone';
import { buttonVariants } from '../ui/button';
import {
  Breadcrumb,
  BreadcrumbItem,
  BreadcrumbLink,
  BreadcrumbList,
  BreadcrumbPage,
  BreadcrumbSeparator,
} from '../ui/breadcrumb';
import { mergeClassNames } from '../ui/mergeClassNames';
import { decodePart, fileAddress, folderAddress, remoteAddress, routePathSegments } from '../shared/browserAddress';
import { browserCacheKey, useDirectoryCacheStore } from '../shared/directoryCache';

/** A stored listing older than this is loaded again. */
export const directoryCacheMaxAgeMs = 600_000;

// Every row has this height, so only the rows in view are drawn and a folder
// of many thousand entries opens at once.
const rowHeight = 36;

interface View {
  key: string;
  /** The entries, and what went wrong beside the listing that found them. */
  listing: FolderListing | undefined;
  error: string;
}

function FolderCrumbs({ remoteName, parts }: { remoteName: string; parts: readonly string[] }) {
  const crumbs = [
    { label: remoteName, to: remoteAddress(remoteName) },
    ...parts.map((part, index) => ({
      label: decodePart(part),
      to: folderAddress(remoteName, parts.slice(0, index + 1)),
    })),
  ];
  return (
    <Breadcrumb>
      <BreadcrumbList>
        <BreadcrumbItem>
          <BreadcrumbLink asChild>
            <Link to="/manage">Manage</Link>
          </BreadcrumbLink>
        </BreadcrumbItem>
        {crumbs.map((crumb, index) => (
          <Fragment key={crumb.to}>
            <BreadcrumbSeparator />
            <BreadcrumbItem className="min-w-0">
              {index === crumbs.length - 1 ? (
                <BreadcrumbPage className="truncate" title={crumb.label}>
                  {crumb.label}
                </BreadcrumbPage>
              ) : (
                <BreadcrumbLink asChild>
                  <Link to={crumb.to} className="truncate" title={crumb.label}>
                    {crumb.label}
                  </Link>
                </BreadcrumbLink>
              )}
            </BreadcrumbItem>
          </Fragment>
        ))}
      </BreadcrumbList>
    </Breadcrumb>
  );
}

export function RemoteBrowserPage() {
  const { remoteName = '' } = useParams();
  const { pathname } = useLocation();
  const parts = useMemo(() => routePathSegments(pathname, remoteName), [pathname, remoteName]);
  const key = browserCacheKey(remoteName, parts);

  const [view, setView] = useState<View>(() => ({
    key,
    listing: useDirectoryCacheStore.getState().get<FolderListing>(key)?.data,
    error: '',
  }));
  // Another folder: what the cache holds for it shows in this very render,
  // never the folder left behind.
  let shown = view;
  if (view.key !== key) {
    shown = { key, listing: useDirectoryCacheStore.getState().get<FolderListing>(key)?.data, error: '' };
    setView(shown);
  }

  useEffect(() => {
    const cache = useDirectoryCacheStore.getState();
    const stored = cache.get<FolderListing>(key);
    if (stored && Date.now() - stored.ts <= directoryCacheMaxAgeMs) return;
    let current = true;
    cache
      .fetchOnce(key, () => readFolder(remoteName, parts))
      .then(
        (listing) => {
          if (current) setView({ key, listing, error: '' });
        },
        (error: unknown) => {
          // An older listing on show stays, without an error.
          if (current && !stored) {
            setView({ key, listing: undefined, error: errorText(error, 'Failed to load') });
          }
        },
      );
    return () => {
      current = false;
    };
    // `remoteName` and `parts` make `key`.
  }, [key]);

  const listing = shown.listing?.entries;
  const warnings = shown.listing?.warnings ?? [];
  const scroller = useRef<HTMLDivElement | null>(null);
  const virtualizer = useVirtualizer({
    count: listing?.length ?? 0,
    getScrollElement: () => scroller.current,
    estimateSize: () => rowHeight,
    overscan: 12,
  });

  let message = null;
  if (shown.error !== '') message = <p className="text-sm wrap-anywhere text-red-600">{shown.error}</p>;
  else if (!listing) message = <p className="text-sm text-muted-foreground">Loading...</p>;
  else if (listing.length === 0)
    message = <p className="py-8 text-center text-sm text-muted-foreground">This directory is empty.</p>;

  const rowClass = mergeClassNames(buttonVariants({ variant: 'ghost' }), 'h-full w-full justify-start font-normal');

  return (
    <div className="mx-auto flex h-full w-full max-w-[1150px] flex-col gap-4 py-2">
      <FolderCrumbs remoteName={remoteName} parts={parts} />
      <div className="flex min-h-0 flex-1 flex-col rounded-xl border bg-card p-2 text-card-foreground shadow-sm">
        {(message || warnings.length > 0) && (
          <div className="flex flex-col gap-1 px-2 py-1">
            {message}
            {warnings.map((warning, index) => (
              <p key={index} role="alert" className="text-sm wrap-anywhere text-amber-700">
                {warning}
              </p>
            ))}
          </div>
        )}
        <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto">
          <ul aria-label="Folder contents" className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
            {listing &&
              virtualizer.getVirtualItems().map((item) => {
                const entry = listing[item.index];
                const to =
                  entry.type === 'dir'
                    ? folderAddress(remoteName, [...parts, encodeURIComponent(entry.name)])
                    : fileAddress(remoteName, parts, entry.name);
                return (
                  <li
                    key={item.key}
                    className="absolute inset-x-0 top-0"
                    style={{ height: rowHeight, transform: `translateY(${item.start}px)` }}
                  >
                    <Link to={to} className={rowClass}>
                      {entry.type === 'dir' ? (
                        <FolderIcon className="text-muted-foreground" />
                      ) : (
                        <FileIcon className="text-muted-foreground" />
                      )}
                      <span className="truncate" title={entry.name}>
                        {entry.name}
                      </span>
                    </Link>
                  </li>
                );
              })}
          </ul>
        </div>
      </div>
    </div>
  );
}
