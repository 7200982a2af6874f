// Two identical angular shapes, the second turned half a turn about the centre; each
// slides and turns into place when the page opens.
const SHAPE = 'M5 5 H22 L15.5 14 H5 Z';

export function LogoMark({ size = 34 }: { size?: number }) {
  return (
    <svg className="logo-mark" width={size} height={size} viewBox="0 0 34 34" aria-hidden="true" focusable="false">
      <path className="logo-mark__shape" d={SHAPE} fill="#2563eb" />
      <g transform="rotate(180 17 17)">
        <path className="logo-mark__shape" d={SHAPE} fill="#2563eb" />
      </g>
    </svg>
  );
}
