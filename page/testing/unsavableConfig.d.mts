export function makeReadOnly(folder: string): () => void;
export function startHidriveStandin(name?: string): Promise<{ section: string; stop: () => void }>;
