// The Add section: the provider catalogue as tiles; a tile opens the dialog
// that creates a remote of its kind.
import { useState } from 'react';
import { providerCatalogue, type ProviderItem } from '../shared/providerCatalogue';
import { FieldsRemoteDialog } from './FieldsRemoteDialog';
import { OAuthRemoteDialog } from './OAuthRemoteDialog';

type DialogKind = 'oauth' | 'fields';

export function ProviderTile({ item, onClick }: { item: ProviderItem; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label={item.name}
      onClick={onClick}
      className="flex h-full flex-col items-center gap-3 rounded-xl border bg-card p-4 text-center text-card-foreground shadow-sm transition-colors outline-none hover:border-foreground/30 focus-visible:ring-[3px] focus-visible:ring-ring/50"
    >
      {item.icon ? (
        <img src={item.icon} alt="" className="size-10 object-contain" />
      ) : (
        <span className="flex size-10 items-center justify-center rounded-md bg-muted text-lg font-semibold text-muted-foreground">
          {item.name.charAt(0).toUpperCase() || 'C'}
        </span>
      )}
      <span className="line-clamp-2 text-sm font-medium">{item.name}</span>
      <span className="mt-auto text-xs text-muted-foreground">Click to connect</span>
    </button>
  );
}

export function AddRemotePage() {
  const [chosen, setChosen] = useState<ProviderItem | undefined>();
  const [openDialog, setOpenDialog] = useState<DialogKind | undefined>();

  const dialogProps = (kind: DialogKind) => ({
    open: openDialog === kind,
    onOpenChange: (open: boolean) => setOpenDialog(open ? kind : undefined),
    item: chosen,
  });

  return (
    <div className="mx-auto flex w-full max-w-[1150px] flex-col gap-8 py-4">
      {providerCatalogue.map((group) => (
        <section key={group.title} className="flex flex-col gap-4">
          <h2 className="text-lg font-semibold">{group.title}</h2>
          <div className="grid auto-rows-fr grid-cols-[repeat(auto-fill,minmax(180px,1fr))] gap-4">
            {group.items.map((item) => (
              <ProviderTile
                key={`${item.id}/${item.subType ?? ''}/${item.name}`}
                item={item}
                onClick={() => {
                  setChosen(item);
                  setOpenDialog(item.authType === 'OAuth' ? 'oauth' : 'fields');
                }}
              />
            ))}
          </div>
        </section>
      ))}
      <OAuthRemoteDialog {...dialogProps('oauth')} />
      <FieldsRemoteDialog {...dialogProps('fields')} />
    </div>
  );
}
