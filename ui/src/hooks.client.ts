import type { ClientInit, HandleClientError } from '@sveltejs/kit';
import { handleClientError, installPreloadErrorListener } from './shell/client-errors';

export const init: ClientInit = () => {
	installPreloadErrorListener();
};

export const handleError: HandleClientError = ({ error, event, status, message }) =>
	handleClientError({ error, status, message, routeId: event.route.id, path: event.url.pathname });
