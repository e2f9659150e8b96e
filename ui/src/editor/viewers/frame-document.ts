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

// ---- The wrapper of inline HTML documents ---------------------------------------------------

export type FrameTheme = 'dark' | 'light' | string | null | undefined;

const LAYOUT_STYLE = '<style>html,body{overflow:hidden}@media(max-width:767px){html,body{overflow:auto}}</style>';

/** A file dropped on the frame is never opened by it. */
const DROP_GUARD = `<script>(function(){function g(e){var t=e.dataTransfer;if(t&&Array.prototype.indexOf.call(t.types||[],'Files')!==-1)e.preventDefault();}
addEventListener('dragover',g,true);addEventListener('drop',g,true);})();</script>`;

/** Anchor jumps of a document sized to its content are handed to the parent, which scrolls. */
const ANCHOR_RELAY = `<script>(function(){
function noRoom(){var r=document.documentElement;return r.scrollHeight-r.clientHeight<=8;}
function post(top,bottom,block){parent.postMessage({type:'pl-scroll-to',top:top,bottom:bottom,block:block},'*');}
function reveal(el,block){var b=el.getBoundingClientRect();if(!b.width&&!b.height)return;post(b.top,b.bottom,block);}
function target(hash){var raw=hash.slice(1),id=raw;try{id=decodeURIComponent(raw);}catch(e){}
return document.getElementById(raw)||document.getElementById(id)||document.querySelector('a[name="'+id.replace(/["\\\\]/g,'\\\\$&')+'"]');}
function openDetails(el){for(var d=el.parentElement;d;d=d.parentElement){if(d.tagName==='DETAILS'&&!d.open&&!(el.closest('summary')&&el.closest('summary').parentElement===d))d.open=true;}}
document.addEventListener('click',function(e){var a=e.target&&e.target.closest&&e.target.closest('a[href^="#"]');if(!a)return;
setTimeout(function(){if(e.defaultPrevented||!noRoom())return;var h=a.getAttribute('href');
if(h==='#'||h==='#top'){post(0,0,'start');return;}var t=target(h);if(!t)return;openDetails(t);reveal(t,'start');},0);});
var native=Element.prototype.scrollIntoView;Element.prototype.scrollIntoView=function(arg){native.apply(this,arguments);
if(!noRoom())return;var el=this,block=arg===false?'end':(arg&&typeof arg==='object'&&arg.block)||'start';
var s=document.scrollingElement||document.documentElement,last=s.scrollTop,still=0,frames=0,done=false;
function finish(){if(done)return;done=true;reveal(el,block);}
addEventListener('scrollend',finish,{once:true});
(function tick(){if(done)return;frames++;if(s.scrollTop===last){still++;}else{still=0;last=s.scrollTop;}
if(still>=2||frames>=120){finish();return;}requestAnimationFrame(tick);})();};})();</script>`;

export function heightReporter(gen: number, fontSize: number | null): string {
	const font = fontSize === null ? '' : `if(document.body)document.body.style.fontSize='${fontSize}px';`;
	return `<script>(function(){var gen=${gen},last=-1,delta=null,queued=false,viewport=false,inner=innerHeight,observers=[];${font}
parent.postMessage({type:'pl-boot',gen:gen},'*');
function report(){if(queued||viewport)return;queued=true;requestAnimationFrame(function(){queued=false;if(viewport)return;
var h=document.documentElement.scrollHeight;if(Math.abs(h-last)>4){parent.postMessage({type:'pl-dash-resize',height:h,viewportDelta:delta,gen:gen},'*');last=h;}delta=null;});}
addEventListener('resize',function(){if(viewport)return;if(innerHeight!==inner){inner=innerHeight;delta=document.documentElement.scrollHeight-last;}report();});
if(typeof ResizeObserver!=='undefined'){var ro=new ResizeObserver(report);ro.observe(document.documentElement);if(document.body)ro.observe(document.body);observers.push(ro);}
if(typeof MutationObserver!=='undefined'){var mo=new MutationObserver(report);mo.observe(document,{childList:true,subtree:true,attributes:true,characterData:true});observers.push(mo);}
addEventListener('toggle',report,true);addEventListener('load',report,true);if(document.fonts&&document.fonts.ready)document.fonts.ready.then(report);
addEventListener('message',function(e){var d=e.data;if(!d||d.gen!==gen)return;
if(d.type==='pl-viewport-mode'){viewport=true;observers.forEach(function(o){o.disconnect();});var r=document.documentElement,b=document.body;
r.style.overflow='auto';if(b){b.style.overflow='auto';b.style.padding='0';b.style.margin='0';}}
else if(d.type==='pl-request-measure'){last=-1;report();}});
report();})();</script>`;
}

function themeBlock(theme: FrameTheme): string {
	if (theme !== 'dark' && theme !== 'light') return '';
	const colour = theme === 'dark' ? '#000' : '#faf9f5';
	return `<script>document.documentElement.setAttribute('data-theme','${theme}')</script><style>:root{background-color:var(--pl-bg,${colour})}</style>`;
}

/**
 * The document of an inline HTML view: its own markup unchanged, with the
 * theme, the drop guard, the anchor relay and the height reporter added.
 */
export function buildDashboardFrameDocument(html: string, theme: FrameTheme, fontSize: unknown, gen = 0, addBase = true): string {
	const doc = addBase ? withSrcdocBase(html) : html;
	const declaresFont = doc.includes("'pl-fontsize'") || doc.includes('"pl-fontsize"');
	const font = typeof fontSize === 'number' && Number.isFinite(fontSize) && declaresFont ? fontSize : null;
	const injected = LAYOUT_STYLE + DROP_GUARD + ANCHOR_RELAY + heightReporter(gen, font);
	const themed = themeBlock(theme);
	const headStart = /<head\b[^>]*>/i.exec(doc);
	const headEnd = /<\/head>/i.exec(doc);
	if (!headStart && !headEnd) return themed + injected + doc;
	let out = doc;
	// The closing tag first, so the start tag's position stays valid.
	if (headEnd) out = out.slice(0, headEnd.index) + injected + out.slice(headEnd.index);
	else out = injected + out;
	if (headStart) {
		const shifted = !headEnd || headEnd.index < headStart.index;
		const at = (shifted ? injected.length : 0) + headStart.index + headStart[0].length;
		out = out.slice(0, at) + themed + out.slice(at);
	} else {
		out = themed + out;
	}
	return out;
}

// ---- The parent's side of the height reports -------------------------------------------------

export interface HeightReport {
	height: number;
	viewportDelta: number | null;
}

export interface HeightAnswer {
	height: number | null;
	viewportMode: boolean;
}

/**
 * Follows a frame's reported height. A document that grows with its frame
 * (height: 100vh) reports a viewport change twice in a row; it is then
 * given the room left instead, and scrolls inside.
 */
export function createDashboardHeightTracker(): { next(report: HeightReport): HeightAnswer; reset(): void } {
	let viewport = false;
	let first = true;
	let suspicious = false;
	return {
		next({ height, viewportDelta }) {
			if (viewport) return { height: null, viewportMode: true };
			if (first) {
				first = false;
				return { height, viewportMode: false };
			}
			if (viewportDelta !== null && Math.abs(viewportDelta) > 1) {
				if (suspicious) {
					viewport = true;
					return { height: null, viewportMode: true };
				}
				suspicious = true;
			} else if (viewportDelta !== null) {
				suspicious = false;
			}
			return { height, viewportMode: false };
		},
		reset() {
			viewport = false;
			first = true;
			suspicious = false;
		}
	};
}
