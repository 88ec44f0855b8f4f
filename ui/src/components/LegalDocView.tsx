import type { LegalDocument } from '../lib/legal';

// A document's introduction and sections, in the order they are written (inline on the about
// screen, in the sheet the consent line opens).
export function LegalSections({ doc }: { doc: LegalDocument }) {
  return (
    <>
      <p className="text-[13px] leading-relaxed text-text-secondary">{doc.intro}</p>
      {doc.sections.map((s) => (
        <section key={s.id} data-section={s.id} className="mt-4">
          <h3 className="mb-1.5 text-[14px] font-semibold">{s.title}</h3>
          {s.paragraphs.map((p) => (
            <p key={p} className="mb-1.5 text-[12.5px] leading-relaxed text-text-secondary">
              {p}
            </p>
          ))}
        </section>
      ))}
    </>
  );
}

// One legal document shown inline.
export function LegalDocView({ doc }: { doc: LegalDocument }) {
  return (
    <article className="select-text" aria-label={doc.title}>
      <header className="mb-3">
        <h2 className="text-[17px] font-bold">{doc.title}</h2>
        <div className="eyebrow mt-1">{doc.revision}</div>
      </header>
      <LegalSections doc={doc} />
    </article>
  );
}
