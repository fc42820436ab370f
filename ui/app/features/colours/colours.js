// File colours: the compiled rules the panels colour their rows by, and the editor of the
// rules (an ordered list of mask and colour, with a hit count per rule and presets).
import {
  COLOR_PRESETS, FILE_PALETTE, colorCss, colorFor, colorName, compileRules,
} from '../../base/colors.js';
import { colorMaskRegex } from '../../base/mask.js';
import { settings } from '../../base/settings.js';
import { THEMES } from '../../base/themes.js';
import { esc } from '../../base/util.js';
import { modal } from '../../kit/dialog.js';
import { showMenu } from '../../kit/menu.js';
import { toast } from '../../kit/toast.js';
import { panes, T, P } from '../../panels/model.js';
import { renderRows } from '../../panels/rows.js';
import { saveState } from '../../panels/store.js';

/** The colour a custom colour chooser starts at when the rule has a named colour. */
const CUSTOM_START = '#e8743b';

let colorRules = [];

/** Rebuilds the compiled rules from the setting. */
export function compileFileColors() {
  colorRules = compileRules(settings.fileColors);
}

/** The CSS colour of an entry's name, or null. */
export function fileColor(entry) {
  return colorFor(colorRules, entry);
}

/** The colour of the rule added after `count` rows: the palette in turn. */
export function nextRuleColor(count) {
  return FILE_PALETTE[count % FILE_PALETTE.length].name;
}

/** "{n} here" for the names `mask` matches, or "" for a blank mask. */
export function hitText(mask, names) {
  const m = String(mask ?? '').trim();
  if (m === '') return '';
  const re = colorMaskRegex(m);
  let n = 0;
  for (const name of names) if (re.test(name)) n++;
  return `${n} here`;
}

/** The rows of the editor as rules, or the index of the first row whose mask is blank. */
export function rulesFromRows(rows) {
  const out = [];
  for (let i = 0; i < rows.length; i++) {
    const mask = String(rows[i].mask ?? '').trim();
    if (mask === '') return { blank: i };
    out.push({ color: rows[i].color, mask });
  }
  return { rules: out };
}

/** Draws every panel's visible rows anew, as after a change of the colours. */
function redrawPanels() {
  for (const pane of Object.values(panes)) {
    if (!pane.el) continue;
    pane.rendered = '';
    renderRows(pane);
  }
}

const RULE_ROW =
  '<button type="button" class="swatch" data-r="pick"></button>' +
  '<input type="color" class="custom" tabindex="-1">' +
  '<input type="text" class="mask" placeholder="Mask, e.g. *.iso" spellcheck="false" autocomplete="off">' +
  '<span class="hits" title="Files in the current folder that match this mask"></span>' +
  '<button type="button" data-r="up" title="Earlier (wins over later rules)">↑</button>' +
  '<button type="button" data-r="down" title="Later">↓</button>' +
  '<button type="button" data-r="del" title="Remove">✕</button>';

const HELP =
  'Files whose names match a mask are shown in its colour; separate masks with ;, and a plain ending ' +
  'such as .iso means *.iso. The first matching rule wins, so a rule with no colour exempts its files ' +
  'from the rules below it. Folders keep their colour, and selected files show the selection colour.';

/** The file-colour editor; settles when it closes. */
export function showFileColors() {
  const names = T(P()).entries.filter((e) => !e.isDir).map((e) => e.name);
  const theme = THEMES.find((t) => t.id === settings.theme)?.label ?? 'this theme';
  let list = null;
  let emptyHint = null;
  /** The hint for an empty list shows exactly while there are no rows. */
  const syncEmpty = () => { emptyHint.hidden = list.children.length > 0; };

  const setColor = (row, color) => {
    // A stored colour may be anything; the row shows (and keeps) it as text.
    const c = String(color ?? 'none');
    row.dataset.color = c;
    const swatch = row.querySelector('.swatch');
    swatch.classList.toggle('none', c === 'none');
    swatch.style.background = c === 'none' ? '' : colorCss(c);
    swatch.title = `${colorName(c)} — click to change`;
    if (c.startsWith('#')) row.querySelector('.custom').value = c.toLowerCase();
  };
  const count = (row) => {
    row.querySelector('.hits').textContent = hitText(row.querySelector('.mask').value, names);
  };
  const addRow = (rule) => {
    const row = document.createElement('div');
    row.className = 'color-rule';
    row.innerHTML = RULE_ROW;
    row.querySelector('.custom').value = CUSTOM_START;
    row.querySelector('.mask').value = rule.mask ?? '';
    list.append(row);
    setColor(row, rule.color);
    count(row);
    syncEmpty();
    return row;
  };
  const fill = (rules) => {
    list.replaceChildren();
    for (const r of rules) addRow(r);
    syncEmpty();
  };
  const rows = () => [...list.querySelectorAll('.color-rule')];

  const pickMenu = (row, button) => {
    const box = button.getBoundingClientRect();
    showMenu([
      ...FILE_PALETTE.map((c) => ({ label: c.label, swatch: colorCss(c.name), action: () => setColor(row, c.name) })),
      '-',
      { label: 'No colour', action: () => setColor(row, 'none') },
      { label: 'Custom colour…', action: () => row.querySelector('.custom').click() },
    ], box.left, box.bottom + 2);
  };

  const save = (ctx) => {
    const found = rulesFromRows(rows().map((r) => ({ color: r.dataset.color, mask: r.querySelector('.mask').value })));
    if (found.rules === undefined) {
      rows()[found.blank].querySelector('.mask').focus();
      toast('Type a mask such as *.iso for this rule, or remove it with ✕', true);
      return;
    }
    settings.fileColors = found.rules;
    compileFileColors();
    saveState();
    redrawPanels();
    ctx.close('saved');
  };

  return modal({
    title: 'File colours',
    body:
      '<div class="file-colors">' +
      '<div class="color-rules"></div>' +
      '<p class="hint empty">No rules: every file uses the theme\'s colours.</p>' +
      '<div class="rule-actions"><button type="button" data-a="add">Add rule</button>' +
      '<button type="button" data-a="presets">Presets…</button></div>' +
      `<p class="hint">${esc(HELP)}</p>` +
      `<p class="hint">${esc(`The named colours are picked for readability in each theme and change with it; they are shown here for ${theme}. Custom colours stay the same in every theme.`)}</p>` +
      '</div>',
    buttons: [
      {
        label: 'Reset',
        action: (ctx) => {
          list.replaceChildren();
          syncEmpty();
          ctx.el.querySelector('.buttons button[data-b="2"]').focus();
        },
      },
      { label: 'Cancel', value: null },
      { label: 'Save', cls: 'primary', action: save },
    ],
    onOpen(el) {
      list = el.querySelector('.color-rules');
      emptyHint = el.querySelector('.empty');
      fill(settings.fileColors.filter((r) => r && typeof r === 'object'));
      list.addEventListener('input', (e) => {
        if (e.target.classList.contains('mask')) count(e.target.closest('.color-rule'));
      });
      list.addEventListener('change', (e) => {
        if (e.target.classList.contains('custom')) setColor(e.target.closest('.color-rule'), e.target.value);
      });
      list.addEventListener('click', (e) => {
        const button = e.target.closest?.('button[data-r]');
        if (!button) return;
        const row = button.closest('.color-rule');
        const act = button.dataset.r;
        if (act === 'pick') pickMenu(row, button);
        else if (act === 'del') {
          row.remove();
          syncEmpty();
        }
        else if (act === 'up' && row.previousElementSibling) row.after(row.previousElementSibling);
        else if (act === 'down' && row.nextElementSibling) row.before(row.nextElementSibling);
      });
      const add = el.querySelector('[data-a="add"]');
      add.addEventListener('click', () => {
        addRow({ mask: '', color: nextRuleColor(rows().length) }).querySelector('.mask').focus();
      });
      const presets = el.querySelector('[data-a="presets"]');
      presets.addEventListener('click', () => {
        const box = presets.getBoundingClientRect();
        showMenu(COLOR_PRESETS.map((p) => ({
          label: p.title, kind: `${p.rules.length} rules`, action: () => fill(p.rules),
        })), box.left, box.bottom + 2);
      });
      (list.querySelector('.mask') ?? add).focus();
    },
  });
}
