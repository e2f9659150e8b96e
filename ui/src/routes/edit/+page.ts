// The local files pages load on the client; nothing redirects from here.
export function load(): void {}
