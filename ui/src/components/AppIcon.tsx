// Application tiles: an icon fitted inside, or a white letter on a colour.
import { useEffect, useRef, useState, type Ref } from 'react';
import { fallbackTileColor, markOf } from '../lib/split';
import { appIconCache, cachedIcon, loadAppIcon } from '../stores/split';

export interface TileProps {
  color: string;
  mark: string;
  icon?: string;
  size?: number;
  tileRef?: Ref<HTMLSpanElement>;
}

export function Tile({ color, mark, icon, size = 36, tileRef }: TileProps) {
  const box = { width: size, height: size };
  if (icon) {
    return (
      <span
        ref={tileRef}
        className="flex flex-none items-center justify-center overflow-hidden rounded-[10px]"
        style={{ ...box, padding: 3, background: 'rgba(255,255,255,0.05)' }}
      >
        <img src={icon} alt="" className="h-full w-full object-contain" />
      </span>
    );
  }
  return (
    <span
      ref={tileRef}
      data-testid="letter-tile"
      className="flex flex-none items-center justify-center rounded-[10px] text-[15px] font-bold text-white"
      style={{ ...box, background: color }}
    >
      {mark}
    </span>
  );
}

export interface AppIconProps {
  app: { id: string; name: string; icon?: string; path?: string };
  // The scrolling list the tile sits in (the viewport when absent).
  root?: Element | null;
  size?: number;
}

// The lazy tile of one installed application: its icon is asked for only once the tile comes
// within 120 px of the visible part of the list, so a long list does not ask for every icon.
export function AppIcon({ app, root = null, size }: AppIconProps) {
  const [icon, setIcon] = useState<string | undefined>(() => app.icon ?? cachedIcon(app.path));
  const tile = useRef<HTMLSpanElement>(null);
  const path = app.path;

  useEffect(() => {
    const el = tile.current;
    if (icon || !path || appIconCache.has(path) || !el) return;
    let alive = true;
    const watch = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        watch.disconnect();
        void loadAppIcon({ path }).then((url) => {
          if (alive && url) setIcon(url);
        });
      },
      { root, rootMargin: '120px' },
    );
    watch.observe(el);
    return () => {
      alive = false;
      watch.disconnect();
    };
  }, [path, root, icon]);

  return (
    <Tile
      color={fallbackTileColor(app.id)}
      mark={markOf(app.name)}
      icon={icon}
      size={size}
      tileRef={tile}
    />
  );
}
