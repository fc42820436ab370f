// A job's card in the job panel: its element, drawn from the card model's texts, and its
// buttons (queue order, pause, file list, cancel), which act without taking the focus from the
// panels.
import { invoke } from '../../base/bridge.js';
import { $ } from '../../base/util.js';
import { toast } from '../../kit/toast.js';
import { drawGraph } from './graph.js';
import { showJobFiles } from './filelist.js';
import { cardTexts, jobs } from './model.js';

const CARD_HTML =
  '<div class="title"><span class="label">Queued</span><span class="state"></span><span class="grow"></span>' +
  '<button class="q" data-a="up" title="Earlier in queue">↑</button>' +
  '<button class="q" data-a="down" title="Later in queue">↓</button>' +
  '<button data-a="pause" title="Pause / resume">⏸</button>' +
  '<button data-a="details" title="File list">☰</button>' +
  '<button data-a="cancel" title="Cancel">✕</button></div>' +
  '<div class="bar"><div></div></div>' +
  '<div class="stats"><span class="counts"></span><span class="speed"></span></div>' +
  '<canvas class="graph"></canvas>' +
  '<div class="current"><bdi></bdi></div>';

/** Gives a card its element, at the end of the job panel. */
export function makeCardElement(card) {
  const el = document.createElement('div');
  el.className = 'job queued';
  el.dataset.id = String(card.id);
  el.innerHTML = CARD_HTML;
  card.el = el;
  card.parts = {
    label: el.querySelector('.label'),
    state: el.querySelector('.state'),
    pause: el.querySelector('[data-a="pause"]'),
    bar: el.querySelector('.bar > div'),
    counts: el.querySelector('.counts'),
    speed: el.querySelector('.speed'),
    graph: el.querySelector('.graph'),
    current: el.querySelector('.current bdi'),
  };
  // The buttons act without taking the focus from the panels.
  el.addEventListener('mousedown', (e) => {
    if (e.target.closest?.('button')) e.preventDefault();
  });
  el.addEventListener('click', (e) => {
    const a = e.target.closest?.('[data-a]');
    if (a && el.contains(a)) cardAction(card, a.dataset.a);
  });
  $('#jobs')?.append(el);
}

/** Draws a card from its latest report. */
export function renderJob(card) {
  if (!card.p || !card.el) return;
  const t = cardTexts(card);
  const parts = card.parts;
  setText(parts.label, t.label);
  setText(parts.state, t.note);
  card.el.classList.toggle('queued', t.queued);
  card.el.classList.toggle('paused', t.paused);
  // Replacing the pressed text node while the button is down makes the web view drop the
  // click, and cards are drawn up to ten times a second: only a new glyph is written.
  setText(parts.pause, t.pauseGlyph);
  parts.pause.classList.toggle('on', card.paused);
  parts.bar.style.width = `${t.percent.toFixed(1)}%`;
  setText(parts.counts, t.counts);
  setText(parts.speed, t.speed);
  setText(parts.current, t.current);
  if (parts.current.parentNode.title !== t.current) parts.current.parentNode.title = t.current;
  drawGraph(parts.graph, card.speeds);
}

function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

function cardAction(card, action) {
  switch (action) {
    case 'up':
    case 'down':
      invoke('move_job', { id: card.id, delta: action === 'up' ? -1 : 1 })
        .then(followQueue)
        .catch((e) => toast(e, true));
      break;
    case 'pause':
      card.paused = !card.paused;
      invoke('pause_job', { id: card.id, paused: card.paused }).catch(() => {});
      if (card.p) {
        renderJob(card);
      } else {
        setText(card.parts.pause, card.paused ? '▶' : '⏸');
        card.parts.pause.classList.toggle('on', card.paused);
      }
      break;
    case 'details':
      showJobFiles(card);
      break;
    case 'cancel':
      invoke('cancel_job', { id: card.id }).catch(() => {});
      break;
    default:
      break;
  }
}

/** Puts the cards in the order of the queue the back end answered (ids without a card skipped). */
export function followQueue(order) {
  const root = $('#jobs');
  if (!root || !Array.isArray(order)) return;
  for (const id of order) {
    const card = jobs.get(id);
    if (card) root.append(card.el);
  }
}
