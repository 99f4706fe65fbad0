export function StartupError({ title, message }: { title: string; message: string }) {
  return (
    <div className="startup-error norvo-app-bg flex-1" role="alert">
      <div className="startup-error-box">
        <h1>{title}</h1>
        <p className="select-text">{message}</p>
        <button type="button" className="btn" onClick={() => window.location.reload()}>
          Tentar Novamente
        </button>
      </div>
    </div>
  );
}
