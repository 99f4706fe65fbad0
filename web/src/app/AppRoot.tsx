export function AppRoot() {
  return (
    <div className="flex flex-col flex-1 norvo-app-bg">
      <main className="flex-1" />
    </div>
  );
}
