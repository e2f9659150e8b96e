/**
 * The header actions of a read-only file: copy its text, or save it under
 * its own name (the desktop asks where, the web edition downloads).
 */
import { fileKindOf } from '../../local/file-kinds';
import { systemClipboard, type ClipboardPort } from '../header/document-actions';
import { saveExportFile, type ExportFile } from '../../export/save-export';

export interface ViewerActionPorts {
	clipboard: Pick<ClipboardPort, 'writeText'>;
	save: (file: ExportFile) => Promise<unknown>;
	notify: { success(message: string): void; error(message: string): void };
}

export function viewerMime(name: string): string {
	if (/\.json$/i.test(name)) return 'application/json';
	return fileKindOf(name) === 'html' ? 'text/html' : 'application/x-yaml';
}

function saveLabel(name: string): string {
	if (/\.json$/i.test(name)) return 'JSON file';
	return fileKindOf(name) === 'html' ? 'HTML file' : 'YAML file';
}

export async function copyViewerText(text: string, ports: Pick<ViewerActionPorts, 'clipboard' | 'notify'>): Promise<boolean> {
	try {
		await ports.clipboard.writeText(text);
		ports.notify.success('Copied');
		return true;
	} catch {
		ports.notify.error('Failed to copy');
		return false;
	}
}

export async function downloadViewerText(name: string, text: string, ports: Pick<ViewerActionPorts, 'save' | 'notify'>): Promise<boolean> {
	const extension = name.includes('.') ? (name.split('.').pop() as string) : '';
	try {
		await ports.save({ bytes: new TextEncoder().encode(text), filename: name, mime: viewerMime(name), extension, formatLabel: saveLabel(name) });
		return true;
	} catch {
		ports.notify.error('Failed to download file');
		return false;
	}
}

export const viewerClipboard = systemClipboard;
export const viewerSave = (file: ExportFile) => saveExportFile(file);
