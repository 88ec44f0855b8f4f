import { useEffect, useRef } from 'react';
import { ArrowDown, ArrowUp, Globe, ShieldCheck } from 'lucide-react';
import { usePageVisible } from '../lib/motion';
import { atEachSecond } from '../lib/ticks';
import { formatBytes, sparklinePaths } from '../lib/traffic';
import { useIpAutoRefresh, useIpStore } from '../stores/ip';
import { useTrafficStore } from '../stores/traffic';
import { useVpnStore } from '../stores/vpn';
import { CountryFlag } from './CountryFlag';

export function Sparkline({
  data,
  height = 34,
  line,
  area,
}: {
  data: number[];
  height?: number;
  line?: React.Ref<SVGPathElement>;
  area?: React.Ref<SVGPathElement>;
}) {
  const paths = sparklinePaths(data, height);
  if (!paths) return <div style={{ height }} data-testid="sparkline" />;
  return (
    <svg
      viewBox={`0 0 100 ${height}`}
      preserveAspectRatio="none"
      className="block w-full"
      style={{ height }}
      data-testid="sparkline"
      aria-hidden
    >
      <defs>
        <linearGradient id="spark-fill" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stopColor="var(--accent)" stopOpacity={0.28} />
          <stop offset="100%" stopColor="var(--accent)" stopOpacity={0} />
        </linearGradient>
      </defs>
      <path ref={area} d={paths.area} fill="url(#spark-fill)" />
      <path
        ref={line}
        d={paths.line}
        fill="none"
        stroke="var(--accent)"
        strokeWidth={1.5}
        strokeLinejoin="round"
        strokeLinecap="round"
        vectorEffect="non-scaling-stroke"
      />
    </svg>
  );
}

// The three texts of a readout, as written into its nodes.
function readoutTexts(speed: number, total: number): [string, string, string] {
  const s = formatBytes(speed);
  const t = formatBytes(total);
  return [s.value, `${s.unit}/с`, `${t.value} ${t.unit}`];
}

type Texts = (HTMLElement | null)[];

function Readout({
  icon,
  texts,
  into,
  testId,
}: {
  icon: React.ReactNode;
  texts: [string, string, string];
  into: Texts;
  testId: string;
}) {
  const [value, unit, total] = texts;
  return (
    <div className="flex items-center gap-2" data-testid={testId}>
      <span className="flex h-7 w-7 flex-none items-center justify-center rounded-[8px] bg-accent-dim text-accent">
        {icon}
      </span>
      <div className="whitespace-nowrap">
        <div className="h-6 leading-6">
          <span ref={(e) => void (into[0] = e)} className="mono text-[14px] font-bold">
            {value}
          </span>{' '}
          <span ref={(e) => void (into[1] = e)} className="text-[10px] text-text-tertiary">
            {unit}
          </span>
        </div>
        <div
          ref={(e) => void (into[2] = e)}
          className="mono h-[15px] text-[10px] leading-[15px] text-text-tertiary"
        >
          {total}
        </div>
      </div>
    </div>
  );
}

// Edits a text node in place: a new node in its place repaints far more than the characters.
// Whether it changed anything.
function writeText(box: HTMLElement | null, text: string): boolean {
  const node = box?.firstChild;
  if (!node || node.nodeValue === text) return false;
  node.nodeValue = text;
  return true;
}

// Sets an attribute that differs; whether it did.
function writeAttribute(element: Element | null, name: string, value: string): boolean {
  if (!element || element.getAttribute(name) === value) return false;
  element.setAttribute(name, value);
  return true;
}

const CARD_PADDING = 14;
const CARD_BORDER = 1;
// A readout is a 24 px line of speed over a 15 px line of total.
const READOUT_HEIGHT = 24 + 15;
const READOUT_GAP = 8;
const SPARKLINE_HEIGHT = 34;
const CARD_HEIGHT =
  2 * (CARD_PADDING + CARD_BORDER) + READOUT_HEIGHT + READOUT_GAP + SPARKLINE_HEIGHT;

// The figures change with every sample while connected. The card's height is the sum of its
// fixed lines, not measured from them, so the card can lay itself out on its own (`vm-live-card`):
// a change re-lays out and repaints the card instead of the whole screen and its blurred layers.
// At each turn of the second, with the connection clock (lib/ticks), the card writes the latest
// sample's figures into its text nodes and path attributes itself: no render of the card, and no
// task of the renderer's scheduler. It writes nothing while the page is hidden. The card renders
// only when the sparkline appears or goes (two points or fewer); any render shows the figures as
// they are.
export function TrafficCard() {
  useTrafficStore((s) => s.history.length >= 2);
  const visible = usePageVisible();
  const { upSpeed, downSpeed, upTotal, downTotal, history } = useTrafficStore.getState();
  const down = useRef<Texts>([]).current;
  const up = useRef<Texts>([]).current;
  const line = useRef<SVGPathElement>(null);
  const area = useRef<SVGPathElement>(null);
  const card = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!visible) return;
    return atEachSecond(() => {
      const s = useTrafficStore.getState();
      const wrote = [
        ...readoutTexts(s.downSpeed, s.downTotal).map((t, i) => writeText(down[i], t)),
        ...readoutTexts(s.upSpeed, s.upTotal).map((t, i) => writeText(up[i], t)),
      ];
      const paths = sparklinePaths(s.history, SPARKLINE_HEIGHT);
      if (paths)
        wrote.push(
          writeAttribute(area.current, 'd', paths.area),
          writeAttribute(line.current, 'd', paths.line),
        );
      return wrote.includes(true) ? card.current : null;
    });
  }, [down, up, visible]);
  return (
    <div
      ref={card}
      className="glass vm-live-card"
      style={{ height: CARD_HEIGHT, padding: CARD_PADDING }}
      data-testid="traffic-card"
    >
      <div
        className="flex items-center justify-between"
        style={{ height: READOUT_HEIGHT, marginBottom: READOUT_GAP }}
      >
        <Readout
          icon={<ArrowDown size={14} aria-hidden />}
          texts={readoutTexts(downSpeed, downTotal)}
          into={down}
          testId="down"
        />
        <Readout
          icon={<ArrowUp size={14} aria-hidden />}
          texts={readoutTexts(upSpeed, upTotal)}
          into={up}
          testId="up"
        />
      </div>
      <Sparkline data={history} height={SPARKLINE_HEIGHT} line={line} area={area} />
    </div>
  );
}

export function IpStatusLine() {
  const phase = useVpnStore((s) => s.phase);
  const { realIp, realCountry, exitIp, exitCountry } = useIpStore();
  useIpAutoRefresh(phase);
  if (phase === 'connecting') return null;
  const connected = phase === 'connected';
  const ip = connected ? exitIp : realIp;
  const country = connected ? exitCountry : realCountry;
  const hidden = connected && realIp !== null && exitIp !== null && realIp !== exitIp;
  return (
    <div
      className={`flex items-center justify-center gap-1.5 text-[12px] ${connected ? 'text-accent' : 'text-text-tertiary'}`}
      data-testid="ip-line"
    >
      {country ? <CountryFlag code={country} size={13} /> : <Globe size={12} aria-hidden />}
      <span className="mono font-semibold">{ip ?? '…'}</span>
      {hidden && (
        <>
          <ShieldCheck size={12} aria-hidden />
          <span>IP скрыт</span>
        </>
      )}
    </div>
  );
}
