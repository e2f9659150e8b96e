/** Exports of a note: PDF and Word documents, and the image lister sharing uses. */
import { buildDocx } from './docx-export';
import { buildPdf } from './pdf-export';
import { exportFilename, type ExportRequest } from './content-model';
import { saveExportFile, type ExportSaveResult } from './save-export';

export type { ExportRequest } from './content-model';
export { ExportSaveError, saveExportFile } from './save-export';
export type { ExportFile, ExportSaveResult } from './save-export';
export { buildPdf } from './pdf-export';
export { buildDocx } from './docx-export';

/** Exports the note as a PDF where the user chooses; throws when writing fails. */
export async function exportToPDF(request: ExportRequest): Promise<ExportSaveResult> {
	const bytes = await buildPdf(request);
	return saveExportFile({ bytes, filename: exportFilename(request.title, 'pdf', new Date()), mime: 'application/pdf', extension: 'pdf', formatLabel: 'PDF document' });
}

/** Exports the note as a Word document where the user chooses; throws when writing fails. */
export async function exportToDocx(request: ExportRequest): Promise<ExportSaveResult> {
	const bytes = await buildDocx(request);
	return saveExportFile({
		bytes,
		filename: exportFilename(request.title, 'docx', new Date()),
		mime: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
		extension: 'docx',
		formatLabel: 'Word document'
	});
}
