/**
 * The one native menu of this page. Editor pages register their handlers
 * here; until the menu is built the calls are kept and applied then.
 */
import type { FileMenu, FileMenuCommands } from './file-menu';

let menu: FileMenu | null = null;
let pending: FileMenuCommands | null = null;
let parkedBeforeMenu: 'newFile' | 'openFile' | null = null;

export function provideFileMenu(instance: FileMenu): void {
	menu = instance;
	if (pending !== null) instance.setCommands(pending);
	if (parkedBeforeMenu !== null) instance.reparkCommand(parkedBeforeMenu);
	pending = null;
	parkedBeforeMenu = null;
}

export function setFileMenuCommands(commands: FileMenuCommands): void {
	if (menu !== null) menu.setCommands(commands);
	else pending = commands;
}

export function clearFileMenuCommands(commands: FileMenuCommands): void {
	if (menu !== null) menu.clearCommands(commands);
	else if (pending === commands) pending = null;
}

export function consumePendingFileMenuCommand(): 'newFile' | 'openFile' | null {
	return menu?.consumePendingCommand() ?? null;
}

export function reparkFileMenuCommand(name: 'newFile' | 'openFile'): void {
	if (menu !== null) menu.reparkCommand(name);
	else parkedBeforeMenu = name;
}
