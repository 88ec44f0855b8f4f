// Texts of the settings screen that depend on other features' state.
import type { Translate } from './translate';
import type { UpdateStatus } from './update';

export function splitModeText(mode: string | undefined, t: Translate): string {
  if (mode === undefined || mode === 'off') return t('Выключено', 'Off');
  if (mode === 'include') return t('Только выбранные через VPN', 'Only selected via VPN');
  return t('Все, кроме выбранных, через VPN', 'All but selected via VPN');
}

// The update reminder: only for an offer the user can still take or retry.
export function updateRowText(
  status: UpdateStatus,
  version: string | null,
  t: Translate,
): { title: string; subtitle: string } | null {
  if (status === 'error') {
    return {
      title: t('Повторить обновление', 'Retry update'),
      subtitle: t('Обновление не установилось — попробовать снова', 'Update failed — try again'),
    };
  }
  if (status !== 'available') return null;
  const subtitle = version
    ? t(`Доступна новая версия ${version}`, `New version ${version} available`)
    : t('Доступно обновление', 'Update available');
  return { title: t('Обновить приложение', 'Update the app'), subtitle };
}
