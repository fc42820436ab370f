// The result table of an open find dialog. It draws only the rows in sight over spacers as
// tall as the rows left out, like the panels, so a search with a million hits keeps the dialog
// responsive while the hit list itself is kept whole; batches that come faster than frames
// are drawn once per frame.
import { ROW_H } from '../../base/util.js';
import { rowRange } from '../../panels/rows.js';
import { clampChoice } from './model.js';
import { tableRows } from './markup.js';

/**
 * The table of dialog `el` over the model `f`: a click on a row chooses it, a double click
 * calls `onActivate`. Answers {draw, drawSoon, choose, restart, stop}.
 */
export function resultTable(el, f, onActivate) {
  const scroller = el.querySelector('.results');
  const headHeight = () => el.querySelector('thead')?.offsetHeight ?? 0;
  let drawn = null; // [first, end, hits] drawn last, to skip redraws that would change nothing
  let frame = 0;

  const draw = (force = false) => {
    const top = Math.max(0, scroller.scrollTop - headHeight());
    const [first, end] = rowRange(top, scroller.clientHeight, f.hits.length);
    if (!force && drawn && drawn[0] === first && drawn[1] === end && drawn[2] === f.hits.length) return;
    drawn = [first, end, f.hits.length];
    el.querySelector('tbody').innerHTML = tableRows(f.hits, first, end, f.cur);
  };

  const drawSoon = () => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      draw();
    });
  };

  /** Chooses hit `i` (clamped to the hits), scrolled into sight. */
  const choose = (i) => {
    const next = clampChoice(f, i);
    if (next < 0) return;
    f.cur = next;
    const head = headHeight();
    const rowTop = next * ROW_H;
    if (rowTop < scroller.scrollTop) scroller.scrollTop = rowTop;
    else if (head + rowTop + ROW_H > scroller.scrollTop + scroller.clientHeight) {
      scroller.scrollTop = head + rowTop + ROW_H - scroller.clientHeight;
    }
    draw(true);
  };

  /** A new search: the table from its top, drawn anew. */
  const restart = () => {
    drawn = null;
    scroller.scrollTop = 0;
    draw(true);
  };

  /** The dialog closed: no frame is drawn any more. */
  const stop = () => {
    if (frame) cancelAnimationFrame(frame);
  };

  scroller.addEventListener('scroll', drawSoon);
  scroller.addEventListener('click', (e) => {
    const row = e.target.closest?.('tr[data-i]');
    if (row) choose(Number(row.dataset.i));
  });
  scroller.addEventListener('dblclick', (e) => {
    if (e.target.closest?.('tr[data-i]')) onActivate();
  });
  return { draw, drawSoon, choose, restart, stop };
}
