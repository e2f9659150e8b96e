/** The address of a search result: the file, the query as `q`, and `jump` so the match is shown. */
export function searchHref(fileId: string, query: string): string {
	const params = new URLSearchParams({ q: query, jump: 'true' });
	return `/edit/${encodeURIComponent(fileId)}?${params.toString()}`;
}
