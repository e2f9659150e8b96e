/**
 * Hands an exported document to the user: on the desktop the native save
 * dialog (in the Downloads folder) and the host's export writer, which writes
 * beside the target and renames, so a failed export leaves no half file.
 */
import { invokeCommand, errorMessage, isDesktop, saveDialog, type CommandResult } from '../desktop/bridge';

/** An exported document ready to be saved. */
export interface ExportFile {
	bytes: Uint8Array;
	filename: string;
	mime: string;
	extension: string;
	formatLabel: string;
}

/** Writing the chosen file failed; the message is the underlying failure's text. */
export class ExportSaveError extends Error {
	constructor(message: string) {
		super(message);
		this.name = 'ExportSaveError';
	}
}

export type ExportSaveResult = 'saved' | 'cancelled';

/** The directory code of the user's Downloads folder in the path plug-in. */
const DOWNLOAD_DIRECTORY = 7;

/** What saving needs from the host; tests replace it. */
export interface ExportSavePort {
	downloadsDirectory(): Promise<CommandResult<string>>;
	chooseTarget(defaultPath: string, filterName: string, extension: string): Promise<CommandResult<string | null>>;
	write(path: string, bytes: Uint8Array): Promise<CommandResult<null>>;
}

const hostPort: ExportSavePort = {
	downloadsDirectory: () => invokeCommand<string>('plugin:path|resolve_directory', { directory: DOWNLOAD_DIRECTORY }),
	chooseTarget: (defaultPath, name, extension) => saveDialog({ defaultPath, filters: [{ name, extensions: [extension] }] }),
	write: (path, bytes) => invokeCommand<null>('fs_write_export_file', { path, bytes: Array.from(bytes) })
};

function browserDownload(file: ExportFile): ExportSaveResult {
	const url = URL.createObjectURL(new Blob([file.bytes as BlobPart], { type: file.mime }));
	const link = document.createElement('a');
	link.href = url;
	link.download = file.filename;
	link.click();
	setTimeout(() => URL.revokeObjectURL(url), 40_000);
	return 'saved';
}

/** Saves an exported file where the user chooses; throws `ExportSaveError` when writing fails. */
export async function saveExportFile(file: ExportFile, port: ExportSavePort = hostPort, desktop = isDesktop()): Promise<ExportSaveResult> {
	if (!desktop) return browserDownload(file);
	const downloads = await port.downloadsDirectory();
	const defaultPath = downloads.ok && downloads.value ? `${downloads.value.replace(/\/+$/, '')}/${file.filename}` : file.filename;
	const chosen = await port.chooseTarget(defaultPath, file.formatLabel, file.extension);
	if (!chosen.ok) throw new ExportSaveError(errorMessage(chosen.error));
	if (!chosen.value) return 'cancelled';
	const written = await port.write(chosen.value, file.bytes);
	if (!written.ok) throw new ExportSaveError(errorMessage(written.error));
	return 'saved';
}
