// The page's built-in documents besides the disclaimer: the About dialog, the licence texts
// and the user guide, which the back end writes out and the desktop's viewer opens.
import { appVersion, invoke, shellVersion } from '../../base/bridge.js';
import { esc } from '../../base/util.js';
import { modal } from '../../kit/dialog.js';
import { toast } from '../../kit/toast.js';
import { showDisclaimer } from './legal.js';

/** The wire names of the licence texts, by command. */
export const LEGAL_WHICH = Object.freeze({ licence: 'license', licences: 'licences' });

const LEGAL_TITLES = Object.freeze({ license: 'Licence', licences: 'Third-party licences' });

const TERMS =
  'Free software: you may use, share and change it under the terms of its licence. ' +
  'It comes without any warranty; see the disclaimer.';

/** Opens the user guide in the desktop's PDF viewer. */
export async function openUserGuide() {
  try {
    await invoke('open_user_guide');
    toast('Opening the user guide (PDF)…');
  } catch (e) {
    toast(e, true);
  }
}

/** The line under the About image: the program's and the shell's versions, known or not. */
export function versionLine(program, shell) {
  const p = program ? `Version ${program}` : 'Version unknown';
  return shell ? `${p} · shell: ${shell}` : p;
}

/**
 * Shows a licence text ("license" or "licences"). A failure to fetch it is shown in its
 * place; the long third-party text gets the wide dialog.
 */
export async function showLegal(which) {
  let text;
  try {
    text = await invoke('legal_text', { which });
  } catch (e) {
    text = String(e);
  }
  await modal({
    title: LEGAL_TITLES[which] ?? 'Licence',
    wide: which === 'licences',
    body: `<div class="viewer-body legal-text">${esc(text)}</div>`,
    buttons: [{ label: 'Close', value: 'ok', cls: 'primary' }],
  });
}

/** The About dialog; its documents open on top of it. */
export async function showAbout() {
  const [program, shell] = await Promise.all([
    appVersion().catch(() => ''),
    shellVersion().catch(() => ''),
  ]);
  await modal({
    title: 'About Dorvane',
    body:
      '<img class="splash" src="about-splash.png" srcset="about-splash.png 1x, about-splash@2x.png 2x" ' +
      'width="560" height="340" alt="Dorvane">' +
      `<div class="about-version">${esc(versionLine(program, shell))}</div>` +
      `<div class="about-legal">${esc(TERMS)}</div>`,
    buttons: [
      { label: 'User guide', action: () => openUserGuide() },
      { label: 'Licence', action: () => showLegal('license') },
      { label: 'Disclaimer', action: () => showDisclaimer(false) },
      { label: 'Third-party licences', action: () => showLegal('licences') },
      { label: 'Close', value: 'ok', cls: 'primary' },
    ],
  });
}
