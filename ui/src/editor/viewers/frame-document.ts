/**
 * Documents given to a frame inline (the web edition's HTML view): a base
 * element keeps "#anchor" links inside the frame instead of loading the
 * application there.
 */

const HAS_BASE = /<base\b[^>]*\bhref\s*=/i;
const LEAD = /^(\uFEFF?)((?:\s|<!--[\s\S]*?-->)*)(<!doctype[^>]*>)?/i;
export const SRCDOC_BASE = '<base href="about:srcdoc">';

export function withSrcdocBase(html: string): string {
	if (HAS_BASE.test(html)) return html;
	const lead = LEAD.exec(html);
	if (lead && lead[3] !== undefined) {
		const at = lead[0].length;
		return html.slice(0, at) + SRCDOC_BASE + html.slice(at);
	}
	const bom = html.startsWith('\uFEFF') ? 1 : 0;
	return html.slice(0, bom) + SRCDOC_BASE + html.slice(bom);
}
