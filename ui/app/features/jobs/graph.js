// A job card's speed graph on its canvas, at the device's pixel ratio and in the theme's accent
// (read from the canvas each time, so a theme change needs only a redraw).

/** The speed graph: a line in the theme's accent with the area under it lightly filled. */
export function drawGraph(canvas, points) {
  const ratio = globalThis.devicePixelRatio || 1;
  const w = Math.round(canvas.clientWidth * ratio);
  const h = Math.round(canvas.clientHeight * ratio);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  let ctx = null;
  try {
    ctx = canvas.getContext('2d');
  } catch {
    ctx = null;
  }
  if (!ctx) return;
  ctx.clearRect(0, 0, w, h);
  const n = points.length;
  if (n < 2) return;
  const scale = 1.15 * Math.max(...points) || 1;
  const x = (i) => (i / (n - 1)) * w;
  const y = (v) => h - (v / scale) * h;
  const accent = window.getComputedStyle(canvas).getPropertyValue('--accent').trim();
  ctx.beginPath();
  ctx.moveTo(x(0), y(points[0]));
  for (let i = 1; i < n; i++) ctx.lineTo(x(i), y(points[i]));
  ctx.strokeStyle = accent;
  ctx.lineWidth = 1.5 * ratio;
  ctx.globalAlpha = 1;
  ctx.stroke();
  ctx.lineTo(w, h);
  ctx.lineTo(0, h);
  ctx.closePath();
  ctx.fillStyle = accent;
  ctx.globalAlpha = 0.18;
  ctx.fill();
  ctx.globalAlpha = 1;
}
