/*
 * Supplies the Linux wording of the system-specific messages as one constant table, built on the
 * first call and shared by reference afterwards.
 */
#include "platform/texts.h"

namespace norvo::platform {

const PlatformTexts& texts() {
  // Designated initializers must follow the order of the fields in PlatformTexts, and a field left
  // out would be a null pointer. Texts that end in a space are prefixes: the caller appends the
  // detail directly, so the space must stay.
  static const PlatformTexts linux_texts{
      .agent_bridge_usage = "Uso: norvo --agente <arquivo agentes.json>",
      .autostart_log_prefix = "[INICIALIZAÇÃO] Abrir junto com o sistema: ",
      .autostart_change_failed = "Não foi possível mudar a inicialização com o sistema.",
      .notification_not_shown = "O sistema não mostrou o aviso: ",
      .notifications_blocked =
          "O sistema não deixou o Norvo mostrar o aviso. Confira as notificações nas "
          "configurações da sua área de trabalho.",
      .title_bar_colors_unsupported =
          "[Norvo] Esta área de trabalho não aceita cores na barra de título; ela segue só "
          "claro/escuro.",
      .link_vault_unavailable_log = "[Norvo Agenda] Cofre de senhas do sistema indisponível: ",
      .link_vault_not_stored = "O cofre de senhas do sistema não guardou o link da agenda.",
      .session_vault_prefix = "Cofre de senhas do sistema: ",
      .session_vault_not_stored = "Não foi possível guardar a sessão no cofre de senhas do sistema.",
      .session_vault_not_removed = "Não foi possível tirar a sessão do cofre de senhas do sistema.",
  };
  return linux_texts;
}

}  // namespace norvo::platform
