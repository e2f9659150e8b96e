/**
 * Unsaved text in the editor and a newer text on disk: when both changed
 * different lines since the text the program last read or wrote, the two are
 * merged and the result saved (over exactly the disk text that was merged);
 * otherwise both are kept — the user's in the buffer, the disk's in the file
 * and in a snapshot — and the user is asked. Neither side is ever dropped.
 */
import { mergeThreeWay } from '../../editor/merge-three-way';
import type { FileRead } from '../backend/backend-types';

export const MERGED_NOTICE = 'File updated externally — merged with your unsaved changes';

export interface OpenDocumentMergeContext {
	/** The text the program last read from or wrote to the file, if known. */
	acceptedText(id: string): Promise<string | null>;
	/** Merging applies to the open document only while it still holds `text` unsaved. */
	stillHolds(id: string, text: string): boolean;
	readOnly(id: string): boolean;
	/** Keeps a text in the file's history whatever engine keeps the rest. */
	snapshot(id: string, text: string): Promise<unknown>;
	/** Puts the merged text in the buffer as unsaved text. */
	setBuffer(text: string): void;
	/** Saves the buffer only over `diskText`; false when the disk moved on again. */
	saveOver(diskText: string): Promise<boolean>;
	/** Keeps both texts and raises the conflict notice. */
	keep(id: string, text: string, disk: FileRead): Promise<void>;
	notify(message: string): void;
}

export type MergeOutcome = 'merged' | 'kept';

export async function mergeOrKeep(ctx: OpenDocumentMergeContext, id: string, text: string, disk: FileRead): Promise<MergeOutcome> {
	const base = ctx.readOnly(id) || !disk.stable ? null : await ctx.acceptedText(id);
	if (base !== null && ctx.stillHolds(id, text)) {
		const result = mergeThreeWay(base, text, disk.content);
		if (result.clean) {
			await ctx.snapshot(id, disk.content);
			if (ctx.stillHolds(id, text)) {
				ctx.setBuffer(result.merged);
				if (await ctx.saveOver(disk.content)) {
					ctx.notify(MERGED_NOTICE);
					return 'merged';
				}
				// The disk moved on during the merge: the merged text stays unsaved and the next check merges again.
				return 'kept';
			}
		}
	}
	await ctx.snapshot(id, disk.content);
	await ctx.keep(id, text, disk);
	return 'kept';
}
