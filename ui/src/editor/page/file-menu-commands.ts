/**
 * What the native File menu does while a note is open in the editor. The
 * menu compares the derived state of each record, so a new record on every
 * mode or dialog change costs nothing when nothing it shows changed.
 */
import type { FileMenuCommands } from '../../desktop/file-menu';

export interface EditorMenuPort {
	reading: boolean;
	dialogOpen: boolean;
	toggleMode(): void;
	save(): void;
	saveAs(): void;
	reveal(): void;
	closeFile(): void;
	newFile(): void;
	openFile(): void;
	openRecent(fileId: string): void;
}

export function editorFileMenuCommands(port: EditorMenuPort): FileMenuCommands {
	return {
		newFile: () => port.newFile(),
		openFile: () => port.openFile(),
		openRecent: (fileId) => port.openRecent(fileId),
		dialogOpen: port.dialogOpen,
		fileActions: { save: () => port.save(), saveAs: () => port.saveAs(), reveal: () => port.reveal() },
		toggleEditing: () => port.toggleMode(),
		closeFile: () => port.closeFile(),
		readingMode: port.reading
	};
}

const OPENABLE = [
	{ name: 'Markdown', extensions: ['md', 'markdown'] },
	{ name: 'HTML', extensions: ['html', 'htm'] }
];

/** Asks for a Markdown or HTML file and opens it in the editor. */
export async function chooseAndOpenFile(): Promise<void> {
	const [{ openDialog, errorMessage }, { openPathInEditor }] = await Promise.all([import('../../desktop/bridge'), import('../../shell/desktop-boot')]);
	const chosen = await openDialog({ multiple: false, filters: OPENABLE });
	if (!chosen.ok) throw new Error(errorMessage(chosen.error));
	const path = Array.isArray(chosen.value) ? chosen.value[0] : chosen.value;
	if (path) await openPathInEditor(path);
}
