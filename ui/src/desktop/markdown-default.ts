/**
 * The system's default application for Markdown files, for the onboarding
 * and the settings: the host reads the registry afresh on every call, so a
 * change made elsewhere meanwhile shows at once.
 */
import { errorMessage, invokeCommand, isDesktop } from './bridge';
import { isLinux, isMac } from '../shell/platform';

export interface MarkdownHandler {
	id: string;
	name: string;
}

export interface MarkdownDefaultStatus {
	current: MarkdownHandler | null;
	candidates: MarkdownHandler[];
	ours: string;
}

export const NOT_APPLIED = 'The system did not apply that choice. Try again.';

export function canSetMarkdownDefault(): boolean {
	return isDesktop() && (isMac() || isLinux());
}

/** Ids compare without letter case: registries spell them differently. */
export function sameHandlerId(a: string, b: string): boolean {
	return a.toLowerCase() === b.toLowerCase();
}

export async function getMarkdownDefaultStatus(): Promise<MarkdownDefaultStatus> {
	const answer = await invokeCommand<MarkdownDefaultStatus>('md_default_status');
	if (!answer.ok) throw new Error(errorMessage(answer.error));
	return answer.value;
}

export async function setMarkdownDefaultApp(id: string): Promise<MarkdownHandler> {
	const answer = await invokeCommand<MarkdownHandler | null>('md_default_set', { id });
	if (!answer.ok) throw new Error(errorMessage(answer.error));
	if (answer.value === null || !sameHandlerId(answer.value.id, id)) throw new Error(NOT_APPLIED);
	return answer.value;
}
