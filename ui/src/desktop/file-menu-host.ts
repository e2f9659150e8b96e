/** The host side of the native menu: the file-menu commands and the shell's menu interface. */
import { createChannel, errorMessage, invokeCommand } from './bridge';
import type { MenuHost, MenuRef, MenuSnapshot } from './file-menu';

async function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
	const answer = await invokeCommand<T>(command, args);
	if (!answer.ok) throw new Error(errorMessage(answer.error));
	return answer.value;
}

export const hostMenu: MenuHost = {
	bind(onId) {
		const channel = createChannel((message) => {
			if (typeof message === 'string') onId(message);
		});
		return call<MenuSnapshot | null>('file_menu_bind', { channel });
	},
	create: (options) => call<MenuRef>('file_menu_create', { options }),
	install: async (rid, snapshot) => void (await call('file_menu_install', { rid, snapshot })),
	setRecents: async (texts, enabled) => void (await call('file_menu_set_recents', { texts, enabled })),
	menu: (name, args) => call(`plugin:menu|${name}`, args),
	close: async (rid) => void (await call('plugin:resources|close', { rid }))
};
