/**
 * The sanitiser reads `nodeName` and `nodeType` through the getters on
 * `Node.prototype`, so a clobbered property cannot fool it. happy-dom answers
 * "" there and overrides the getters only in subclasses, so under test every
 * element looked unnamed and was removed with its content. These getters
 * dispatch to the subclass's own, as browsers' single getter does.
 *
 * Loaded for every test file (Vitest `setupFiles`); tests only.
 */
for (const prop of ['nodeName', 'nodeType'] as const) {
	const base = Object.getOwnPropertyDescriptor(Node.prototype, prop);
	if (!base?.get) continue;
	const baseGet = base.get;
	Object.defineProperty(Node.prototype, prop, {
		configurable: true,
		get(this: Node) {
			for (let proto = Object.getPrototypeOf(this) as object | null; proto && proto !== Node.prototype; proto = Object.getPrototypeOf(proto)) {
				const own = Object.getOwnPropertyDescriptor(proto, prop);
				if (own?.get) return own.get.call(this) as unknown;
			}
			return baseGet.call(this) as unknown;
		}
	});
}

// happy-dom leaves `compatMode` undefined, which the TeX renderer reads as
// quirks mode and refuses to render; the page itself is a standards document.
if (document.compatMode === undefined) {
	Object.defineProperty(document, 'compatMode', { configurable: true, value: 'CSS1Compat' });
}
