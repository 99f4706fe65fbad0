// Choosing the cities whose municipal holidays count: the chosen ones with a
// remove button, and a search of the municipal catalog.
import { useEffect, useRef, useState } from "react";
import { X } from "lucide-react";
import { MAX_CITIES, MIN_CITY_QUERY, chosenCities, searchCities, type CityDto } from "../calendar/calendarSettings";

const SEARCH_DELAY_MS = 200;

export interface CitiesPickerProps {
  /** The chosen region codes. */
  cities: readonly string[];
  /** While a change is being saved. */
  disabled?: boolean;
  onChange(cities: string[]): void;
}

const noHolidays = (c: CityDto) => (c.holidays === 0 ? " · sem feriados na fonte" : "");

export function CitiesPicker({ cities, disabled, onChange }: CitiesPickerProps) {
  const [chosen, setChosen] = useState<CityDto[]>([]);
  const [query, setQuery] = useState("");
  const [found, setFound] = useState<CityDto[] | null>(null);
  const asked = useRef(0);
  const key = cities.join("\u0000");

  useEffect(() => {
    let live = true;
    chosenCities().then(
      (list) => live && setChosen(Array.isArray(list) ? list : []),
      () => live && setChosen([]),
    );
    return () => {
      live = false;
    };
  }, [key]);

  useEffect(() => {
    const ask = ++asked.current;
    if (query.trim().length < MIN_CITY_QUERY) {
      setFound(null);
      return;
    }
    const timer = setTimeout(() => {
      searchCities(query).then(
        (list) => ask === asked.current && setFound(Array.isArray(list) ? list : []),
        () => ask === asked.current && setFound([]),
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query]);

  const choose = (city: CityDto) => {
    asked.current += 1;
    setQuery("");
    setFound(null);
    onChange([...cities.filter((c) => c !== city.region), city.region]);
  };

  return (
    <div className="cities-picker">
      <h5>Cidades</h5>
      <p className="settings-hint">
        Os feriados municipais da sua cidade, de qualquer lugar do Brasil (pode escolher mais de uma). Eles vêm dos dados abertos do
        projeto feriados-brasil e não foram conferidos um a um: se algum estiver errado, desmarque na lista abaixo. De 2027 em diante, são
        previstos a partir de 2026.
      </p>
      {chosen.length > 0 ? (
        <ul className="cities-chosen" aria-label="Cidades escolhidas">
          {chosen.map((c) => (
            <li key={c.region} className="chip">
              <span>
                {`${c.name} (${c.uf})`}
                {noHolidays(c)}
              </span>
              <button
                type="button"
                className="icon-button"
                aria-label={`Tirar ${c.name}`}
                title={`Tirar ${c.name}`}
                disabled={disabled}
                onClick={() => onChange(cities.filter((r) => r !== c.region))}
              >
                <X aria-hidden size={12} />
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {cities.length < MAX_CITIES ? (
        <label className="settings-field">
          <span>Procurar cidade</span>
          <input
            type="search"
            placeholder="Procurar cidade (ex.: Campinas)"
            value={query}
            disabled={disabled}
            onChange={(e) => setQuery(e.target.value)}
          />
        </label>
      ) : null}
      {found !== null && cities.length < MAX_CITIES ? (
        found.length === 0 ? (
          <p className="settings-hint">
            Nenhuma cidade encontrada. Se for a primeira vez, clique em <strong>Atualizar feriados</strong> para baixar a lista.
          </p>
        ) : (
          <ul className="cities-found" aria-label="Cidades encontradas">
            {found.map((c) => (
              <li key={c.region}>
                <button type="button" disabled={disabled || cities.includes(c.region)} onClick={() => choose(c)}>
                  {`${c.name} (${c.uf})`}
                  {noHolidays(c)}
                </button>
              </li>
            ))}
          </ul>
        )
      ) : null}
    </div>
  );
}
