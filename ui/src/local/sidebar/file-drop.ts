/**
 * Files dropped from the desktop onto a folder row: which are taken (Markdown
 * notes up to 500 KB, at most 500), which are skipped and why, and the
 * notices that say so. Files are copied in, never moved, and a name that
 * already exists is skipped, never overwritten.
 */
import { fileManagerName } from '../../shell/platform';
import { MAX_IMPORT_FILE_BYTES, MAX_IMPORT_FILES, isImportableName } from '../name-validation';

export interface DroppedFile {
	name: string;
	size: number;
	read(): Promise<string>;
}

export interface DropPlan {
	/** Notes to import, with their text. */
	notes: { relativePath: string; content: string }[];
	skippedText: number;
	skippedInvalid: number;
	limitReached: boolean;
	/** Set when nothing can be imported: the notice that says why. */
	refusal: string | null;
}

const isText = (name: string) => name.toLowerCase().endsWith('.txt');

export async function planFileDrop(files: readonly DroppedFile[]): Promise<DropPlan> {
	const plan: DropPlan = { notes: [], skippedText: 0, skippedInvalid: 0, limitReached: false, refusal: null };
	if (files.length === 0) {
		plan.refusal = `Couldn't read what was dropped — try dragging from ${fileManagerName()} again`;
		return plan;
	}
	const supported = files.filter((file) => isImportableName(file.name));
	if (supported.length === 0) {
		plan.refusal = 'Only .md and .txt files are supported';
		return plan;
	}
	let taken = 0;
	for (const file of supported) {
		if (taken >= MAX_IMPORT_FILES) {
			plan.limitReached = true;
			break;
		}
		taken += 1;
		if (file.size === 0 || file.size > MAX_IMPORT_FILE_BYTES) {
			plan.skippedInvalid += 1;
			continue;
		}
		if (isText(file.name)) {
			plan.skippedText += 1;
			continue;
		}
		let content: string;
		try {
			content = await file.read();
		} catch {
			plan.skippedInvalid += 1;
			continue;
		}
		if (content.trim() === '') {
			plan.skippedInvalid += 1;
			continue;
		}
		plan.notes.push({ relativePath: file.name, content });
	}
	if (plan.notes.length === 0) {
		const onlyText = plan.skippedText > 0 && plan.skippedInvalid === 0;
		plan.refusal = onlyText ? ".txt files aren't imported into tracked folders yet (tracked folders index .md)" : 'No valid files to import';
	}
	return plan;
}

/** The notices after an import: what was skipped, and the limit when it was hit. */
export function dropNotices(plan: DropPlan): string[] {
	const out: string[] = [];
	if (plan.notes.length > 0 && plan.skippedText > 0) out.push(`${plan.skippedText} skipped — not imported into tracked folders yet`);
	if (plan.skippedInvalid > 0) out.push(`${plan.skippedInvalid} skipped`);
	if (plan.limitReached) out.push(`Scan stopped at ${MAX_IMPORT_FILES} files. Drop fewer files at once to import the rest.`);
	return out;
}
