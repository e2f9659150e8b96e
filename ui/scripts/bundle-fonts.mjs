// Copies the fonts the pages and exports use into static/fonts/ (served as
// /fonts/), from the font packages in node_modules: TrueType as packaged, and
// WOFF2 compressed from the same files here, with the two licence texts.
// Nothing is fetched; the program looks the same on every machine.
import { createRequire } from 'node:module';
import { copyFileSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

const require = createRequire(import.meta.url);
const wawoff2 = require('wawoff2');

const out = new URL('../static/fonts/', import.meta.url).pathname;

const FAMILIES = [
	{
		pkg: '@expo-google-fonts/roboto',
		licence: 'LICENSE-Roboto.txt',
		faces: [
			['400Regular/Roboto_400Regular.ttf', 'Roboto-Regular'],
			['700Bold/Roboto_700Bold.ttf', 'Roboto-Bold'],
			['400Regular_Italic/Roboto_400Regular_Italic.ttf', 'Roboto-Italic']
		]
	},
	{
		pkg: '@expo-google-fonts/roboto-mono',
		licence: 'LICENSE-RobotoMono.txt',
		faces: [
			['400Regular/RobotoMono_400Regular.ttf', 'RobotoMono-Regular'],
			['700Bold/RobotoMono_700Bold.ttf', 'RobotoMono-Bold']
		]
	}
];

/** True when `target` exists and is newer than `source`, so a rebuild skips the work. */
function fresh(source, target) {
	return existsSync(target) && statSync(target).mtimeMs >= statSync(source).mtimeMs;
}

mkdirSync(out, { recursive: true });
for (const family of FAMILIES) {
	const base = dirname(require.resolve(`${family.pkg}/package.json`));
	copyFileSync(join(base, 'LICENSE_FONT'), join(out, family.licence));
	for (const [file, name] of family.faces) {
		const ttf = join(base, file);
		const ttfOut = join(out, `${name}.ttf`);
		const woff2Out = join(out, `${name}.woff2`);
		if (!fresh(ttf, ttfOut)) copyFileSync(ttf, ttfOut);
		if (!fresh(ttf, woff2Out)) writeFileSync(woff2Out, await wawoff2.compress(readFileSync(ttf)));
	}
}
