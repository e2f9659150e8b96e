/**
 * The files this program wrote since it started, with the modification time
 * each write left. "Saved" is only ever claimed for a text this session wrote;
 * a file that was merely opened shows its own disk time under honest wording.
 */

export interface SessionWrites {
	record(fileId: string, modified: number): void;
	/** The modification time of this session's last write of the file, or null. */
	lastWrite(fileId: string): number | null;
	forget(fileId: string): void;
}

export function createSessionWrites(): SessionWrites {
	const writes = new Map<string, number>();
	return {
		record: (fileId, modified) => void writes.set(fileId, modified),
		lastWrite: (fileId) => writes.get(fileId) ?? null,
		forget: (fileId) => void writes.delete(fileId)
	};
}

export const sessionWrites: SessionWrites = createSessionWrites();
