/** The counts under the document: characters (or lines on narrow screens) and a token estimate. */

function compact(n: number): string {
	if (n < 1000) return String(n);
	const k = Math.round(n / 100) / 10;
	return Number.isInteger(k) ? `${k}k` : `${k.toFixed(1)}k`;
}

export function noteFooterStats(content: string, narrow: boolean): string {
	const tokens = Math.ceil(content.length / 4);
	const tokenText = `~${compact(tokens)} tokens`;
	if (narrow) {
		let lines = 1;
		for (let i = content.indexOf('\n'); i >= 0; i = content.indexOf('\n', i + 1)) lines++;
		return `${compact(lines)} ${lines === 1 ? 'line' : 'lines'} · ${tokenText}`;
	}
	return `${compact(content.length)} chars · ${tokenText}`;
}
