/**
 * A copy of a cloud note's unsaved text in local storage, so a crash or a
 * closed window does not lose it. Drafts expire after a day and are cleared
 * as soon as their text is saved, so note text does not linger there.
 */

export const DRAFT_BACKUP_MAX_AGE_MS = 86_400_000;
const KEY_PREFIX = 'draft-backup-';

export interface DraftRecord {
	promptId: string;
	content: string;
	title: string;
	description: string;
	/** Milliseconds since the epoch when the draft was written. */
	timestamp: number;
	/** The entity tag the editor held when the draft was written. */
	serverETag: string | null;
}

/** The part of `Storage` drafts use; tests pass a map-backed one. */
export type DraftStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

function isDraftRecord(value: unknown): value is DraftRecord {
	if (typeof value !== 'object' || value === null) return false;
	const r = value as Record<string, unknown>;
	return (
		typeof r.promptId === 'string' &&
		typeof r.content === 'string' &&
		typeof r.title === 'string' &&
		typeof r.description === 'string' &&
		typeof r.timestamp === 'number' &&
		(r.serverETag === null || typeof r.serverETag === 'string')
	);
}

export class DraftBackup {
	constructor(
		private readonly storage: () => DraftStorage | null = () => (typeof localStorage === 'undefined' ? null : localStorage),
		private readonly now: () => number = () => Date.now()
	) {}

	getKey(id: string): string {
		return `${KEY_PREFIX}${id}`;
	}

	/** Writes the draft; a full or refused storage is logged and otherwise ignored. */
	saveDraft(id: string, content: string, title: string, description: string, serverETag: string | null): void {
		const record: DraftRecord = { promptId: id, content, title, description, timestamp: this.now(), serverETag };
		try {
			this.storage()?.setItem(this.getKey(id), JSON.stringify(record));
		} catch (error) {
			console.error('[DraftBackup] Failed to save draft:', error);
		}
	}

	/** The draft, or null when there is none, it cannot be read, or it is older than a day (then it is deleted). */
	getDraft(id: string): DraftRecord | null {
		let raw: string | null;
		try {
			raw = this.storage()?.getItem(this.getKey(id)) ?? null;
		} catch (error) {
			console.error('[DraftBackup] Failed to read draft:', error);
			return null;
		}
		if (raw === null) return null;
		let parsed: unknown;
		try {
			parsed = JSON.parse(raw);
		} catch (error) {
			console.error('[DraftBackup] Failed to read draft:', error);
			return null;
		}
		if (!isDraftRecord(parsed)) {
			console.error('[DraftBackup] Failed to read draft:', new Error('unexpected draft shape'));
			return null;
		}
		if (this.now() - parsed.timestamp > DRAFT_BACKUP_MAX_AGE_MS) {
			this.clearDraft(id);
			return null;
		}
		return parsed;
	}

	clearDraft(id: string): void {
		try {
			this.storage()?.removeItem(this.getKey(id));
		} catch (error) {
			console.error('[DraftBackup] Failed to save draft:', error);
		}
	}

	/** True when a draft exists whose content or title differs from the given ones. */
	hasDraftChanges(id: string, content: string, title: string): boolean {
		const draft = this.getDraft(id);
		return draft !== null && (draft.content !== content || draft.title !== title);
	}

	/**
	 * Clears the draft once the text it holds has been saved, so note text
	 * stays in plain local storage no longer than needed. A draft holding
	 * newer text (typed during the save) is kept.
	 */
	clearDraftIfSaved(id: string, savedContent: string, savedTitle: string): boolean {
		const draft = this.getDraft(id);
		if (!draft || draft.content !== savedContent || draft.title !== savedTitle) return false;
		this.clearDraft(id);
		return true;
	}
}

/** The one instance the editor pages share. */
export const draftBackup = new DraftBackup();
