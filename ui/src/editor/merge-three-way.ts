/**
 * The line merge of a note changed on two sides since a common text: the
 * editor's unsaved text (local) and a newer text from elsewhere (server or
 * disk). Lines are compared as written, with only line endings made alike,
 * so a merge never rewrites lines nobody touched into another spelling
 * (bullets, hard breaks, code spacing stay exactly as they were).
 */
import { diff3Merge } from 'node-diff3';
import { normalizeMarkdownForComparison } from '../markdown/comparison';

export interface ThreeWayMerge {
	merged: string;
	/** False when one stretch was changed differently on both sides; `merged` then holds conflict markers. */
	clean: boolean;
}

function lines(text: string): string[] {
	return text.replace(/\r\n?/g, '\n').split('\n');
}

/** CRLF when the text uses it for every line break, else LF. */
function lineEnding(text: string): '\r\n' | '\n' {
	const crlf = text.split('\r\n').length - 1;
	const all = text.split('\n').length - 1;
	return crlf > 0 && crlf === all ? '\r\n' : '\n';
}

export function mergeThreeWay(base: string, local: string, server: string): ThreeWayMerge {
	const [b, l, s] = [base, local, server].map(normalizeMarkdownForComparison);
	if (l === s) return { merged: local, clean: true };
	if (b === l) return { merged: server, clean: true };
	if (b === s) return { merged: local, clean: true };

	const regions = diff3Merge(lines(local), lines(base), lines(server), { excludeFalseConflicts: true });
	const out: string[] = [];
	let clean = true;
	for (const region of regions) {
		if (region.ok !== undefined) out.push(...region.ok);
		else if (region.conflict !== undefined) {
			clean = false;
			out.push('<<<<<<< yours', ...region.conflict.a, '=======', ...region.conflict.b, '>>>>>>> theirs');
		}
	}
	// The file's own line endings win: the newer side decides when the two disagree.
	return { merged: out.join(lineEnding(server.includes('\n') ? server : local)), clean };
}
