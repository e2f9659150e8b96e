/** What the error page says. */

export const PRODUCT_NAME = 'Pellimar';

export interface ErrorPageText {
	title: string;
	message: string;
	hint: string;
}

export function errorPageText(status: number, message: string | undefined): ErrorPageText {
	return {
		title: `${status} - ${PRODUCT_NAME}`,
		message:
			status === 404
				? 'Page not found'
				: status === 500
					? 'Internal server error'
					: message || 'Something went wrong',
		hint:
			status === 404
				? "The page you're looking for doesn't exist or has been moved."
				: 'Something went wrong. This might be a temporary issue.'
	};
}

/** The document title: the error page's while one shows, else the product name. */
export function documentTitle(status: number, failed: boolean): string {
	return failed ? errorPageText(status, undefined).title : PRODUCT_NAME;
}
