<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>ConnectDlgBase</name>
    <message>
        <source>Conectar Servidor...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Conexão</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Servidor:</source>
        <translation>Server:</translation>
    </message>
    <message>
        <source>Porta:</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>&amp;Cancelar</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>Alt+C</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Ok</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>Alt+O</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ConnectWizard</name>
    <message>
        <source>Assistente de Conexão</source>
        <translation>Connection assistant</translation>
    </message>
    <message>
        <source>Bem-vindo ao Assistente de Conexão.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Este assistente irá auxiliá-lo no processo de validação dos&lt;br&gt;parâmetros de conexão com o Banco de Dados.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Para continuar, selecione Avançar.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bem-Vindo...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Selecione a Base de Dados a ser utilizada:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Base da Dados...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Entre com o nome do ambiente a ser testado:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Para continuar, selecione Finalizar.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ambiente...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Oracle</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>GetPasswordBase</name>
    <message>
        <source>Identificação</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Senha:</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>Usuário:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Cancelar</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>Alt+C</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Ok</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>Alt+O</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>GetPasswordDlg</name>
    <message>
        <source>Atenção</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Usuário e senha invalidos!</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>IndexMonWizard</name>
    <message>
        <source>Monitor de Utilização de Índices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bem-vindo ao Monitor de Utilização de Índices.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Este assistente irá auxiliá-lo no processo configuração do&lt;br&gt;Monitor de utilização de Índices.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>O processo de monitoração de Índices pode&lt;br&gt; afetar a performance geral do sistema, uma vez que todas as queries geradas e submetidas ao banco de dados, estarão sendo monitoradas alimentando uma tabela de estatísticas.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Para continuar, selecione Avançar.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bem-Vindo...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Para continuar, selecione Finalizar.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Serviço de monitoramento de Índices:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ligado</source>
        <translation>On</translation>
    </message>
    <message>
        <source>Desligado</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>Selecione...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>IndexView</name>
    <message>
        <source>Tabela</source>
        <translation>Table</translation>
    </message>
    <message>
        <source>Índice</source>
        <translation>Index</translation>
    </message>
    <message>
        <source>Utilização</source>
        <translation>Uses</translation>
    </message>
    <message>
        <source>Chave</source>
        <translation>Key</translation>
    </message>
</context>
<context>
    <name>LocksDlg</name>
    <message>
        <source>ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Monitor de Locks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Retomar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Pausa</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Arquivos de Locks (*.lck)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LocksDlgBase</name>
    <message>
        <source>Column 1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Item</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Locks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Visualizar todas as threads</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Visualizar por</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ambiente+Tabela</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Pausa</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Alt+P</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Salvar</source>
        <translation>&amp;Save</translation>
    </message>
    <message>
        <source>Alt+S</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Fechar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Alt+F</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Executando...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt; &amp;Voltar</source>
        <translation>&lt; &amp;Back</translation>
    </message>
    <message>
        <source>&amp;Avançar &gt;</source>
        <translation>&amp;Next &gt;</translation>
    </message>
    <message>
        <source>&amp;Finalizar</source>
        <translation>&amp;Finish</translation>
    </message>
    <message>
        <source>&amp;Cancelar</source>
        <translation>&amp;Cancel</translation>
    </message>
</context>
<context>
    <name>SelectDBBase</name>
    <message>
        <source>Selecione ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Ok</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>Alt+O</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Cancelar</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>Alt+C</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Database</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ambiente:</source>
        <translation>Environment:</translation>
    </message>
    <message>
        <source>DBMS:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SelectDBDlg</name>
    <message>
        <source>Serviço de Auditoria não localizado!
Falha de conexão: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Falha de conexão : </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Atenção</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aviso</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Conexão Ok!</source>
        <translation>Connection OK!</translation>
    </message>
</context>
<context>
    <name>SelectTablesBase</name>
    <message>
        <source>Selecione as Tabelas</source>
        <translation>Select the tables</translation>
    </message>
    <message>
        <source>Tabelas</source>
        <translation>Tables</translation>
    </message>
    <message>
        <source>Tabelas Auditadas</source>
        <translation>Audited tables</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Alt+O</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Cancelar</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>Alt+C</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;&lt;&lt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&gt;&gt;&gt;</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SelectTablesDlg</name>
    <message>
        <source>Atenção</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A lista de tabelas auditadas não foi gravada por completo (código %1).
Nenhuma tabela mantida na lista deixou de ser auditada.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TraceDlg</name>
    <message>
        <source>Seq.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tempo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rotina</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Query</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Pausa</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Retomar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Arquivos de trace (*.trc)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TraceDlgBase</name>
    <message>
        <source>Column 1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Item</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rastreando...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Copiar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Alt+C</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Pausa</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Alt+P</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Limpar</source>
        <translation>&amp;Clear</translation>
    </message>
    <message>
        <source>Alt+L</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Salvar</source>
        <translation>&amp;Save</translation>
    </message>
    <message>
        <source>Alt+S</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Fechar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Alt+F</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VirtualIndexWizard</name>
    <message>
        <source>Assistente de Configuração de Índices Virtuais</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bem-vindo ao Assistente de &lt;br&gt;Configuração de Índices Virtuais.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Para continuar, selecione Avançar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Este assistente irá auxiliá-lo no processo de seleção dos índices que serão virtualizados.&lt;br&gt;Através deste processo, índices com baixa utilização são selecionados para deixarem&lt;br&gt;de existir fisicamente mas, virtualmente, ainda existindo para a aplicação.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>O processo de seleção deverá ser executado após um período de&lt;br&gt;monitoramento nunca inferior a um mês, passando por todas as&lt;br&gt;rotinas  do sistema utilizadas pela empresa, inclusive as de fechamento.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bem Vindo...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Entre com o nome do ambiente a ser utilizado:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Selecione a Base de Dados a ser utilizada:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Selecione...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Selecione os índices a serem virtualizados:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Oracle</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Atenção</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Falha de conexão : </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Não existem estatísticas de utilização de índices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Erro granvando índices virtuais</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>O servidor não removeu estes índices; eles não foram virtualizados:
%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>As alterações nos índices virtuais apenas terão efeito no próximo momento em que não houver usuários conectados.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Por questões de performance, após a virtualização de índices é recomendavel que seja desligado o monitoramento de índices.
Deseja desligar o monitoramento agora?</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Wizard</name>
    <message>
        <source>&lt; &amp;Back</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Next &gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Finish</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>monitorDialog</name>
    <message>
        <source>Assistente de Conexão</source>
        <translation>Connection assistant</translation>
    </message>
    <message>
        <source>Conexão Ok!</source>
        <translation>Connection OK!</translation>
    </message>
    <message>
        <source>Falha de conexão : </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Gerais</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Avançado</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Audit Trail</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Excluir ambiente : %1?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Data</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hora</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mensagem</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Monitor</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Conectar Servidor...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Sair</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Visualizar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Atualização</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Ajuda</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Sobre...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cpu (%)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LoadAvg</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sybase</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>c-treeSQL</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Desabilitar conexões</source>
        <translation>Disable connections</translation>
    </message>
    <message>
        <source>Habilitar conexões</source>
        <translation>Enable connections</translation>
    </message>
    <message>
        <source>
Connected to [%1:%2] Velmorix - %3 %4 on %5
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Lenta</source>
        <translation>Slow</translation>
    </message>
    <message>
        <source>Rápida</source>
        <translation>Fast</translation>
    </message>
    <message>
        <source>&amp;Informações</source>
        <translation>&amp;Information</translation>
    </message>
    <message>
        <source>&amp;Usuários</source>
        <translation>&amp;Users</translation>
    </message>
    <message>
        <source>&amp;Mensagens</source>
        <translation>&amp;Messages</translation>
    </message>
    <message>
        <source>&amp;Configurações</source>
        <translation>&amp;Settings</translation>
    </message>
    <message>
        <source>Encerrar conexão : %1?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Slave(s)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Usuário(s)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Snapshots (*.snp)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Arquivos de log (*.log)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>monitorDialogBase</name>
    <message>
        <source>Column 1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tarnwicke</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Build 1.01</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Velmorix 4.1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rodando em servidor:</source>
        <translation>Running on server:</translation>
    </message>
    <message>
        <source>&amp;Informações</source>
        <translation>&amp;Information</translation>
    </message>
    <message>
        <source>&amp;Usuários</source>
        <translation>&amp;Users</translation>
    </message>
    <message>
        <source>&amp;Mensagens</source>
        <translation>&amp;Messages</translation>
    </message>
    <message>
        <source>&amp;Configurações</source>
        <translation>&amp;Settings</translation>
    </message>
    <message>
        <source>&amp;Assistentes</source>
        <translation>&amp;Assistants</translation>
    </message>
    <message>
        <source>Conexões:</source>
        <translation>Connections:</translation>
    </message>
    <message>
        <source>Tabelas:</source>
        <translation>Tables:</translation>
    </message>
    <message>
        <source>IOs/s:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Max IOs/Seg:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Memory (MB)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cpu (%)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CPU</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IO/s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Desabilitar conexões</source>
        <translation>Disable connections</translation>
    </message>
    <message>
        <source>Slave(s)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Atividades</source>
        <translation>Activities</translation>
    </message>
    <message>
        <source>&amp;Locks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Alt+L</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Conecte-se ao Velmorix Master para visualizar os Locks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Rastrear</source>
        <translation>&amp;Trace</translation>
    </message>
    <message>
        <source>Alt+R</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Encerrar</source>
        <translation>&amp;End</translation>
    </message>
    <message>
        <source>Alt+E</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Atualizar</source>
        <translation>&amp;Refresh</translation>
    </message>
    <message>
        <source>Alt+A</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Limpar</source>
        <translation>&amp;Clear</translation>
    </message>
    <message>
        <source>&amp;Salvar</source>
        <translation>&amp;Save</translation>
    </message>
    <message>
        <source>Alt+S</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Usuário Administrador</source>
        <translation>Administrator</translation>
    </message>
    <message>
        <source>Senha:</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>Confirmar Senha:</source>
        <translation>Confirm password:</translation>
    </message>
    <message>
        <source>Nome:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>Usuário para Monitoramento</source>
        <translation>Monitoring user</translation>
    </message>
    <message>
        <source>Permite finalizar conexão</source>
        <translation>May end connections</translation>
    </message>
    <message>
        <source>Processos de Conexão</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Inicial:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Máximo:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Em espera:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Parâmetros de Diagnóstico</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Detalhamento de processos internos e operações</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Detalhamento de mensagens / ocorrências</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Profiler de operações por conexão</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Desativar novas conexões</source>
        <translation>Refuse new connections</translation>
    </message>
    <message>
        <source>&amp;Novo</source>
        <translation>&amp;New</translation>
    </message>
    <message>
        <source>Alt+N</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ambiente:</source>
        <translation>Environment:</translation>
    </message>
    <message>
        <source>Table Spaces</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dados:</source>
        <translation>Data:</translation>
    </message>
    <message>
        <source>Índices:</source>
        <translation>Indexes:</translation>
    </message>
    <message>
        <source>Usuário</source>
        <translation>User</translation>
    </message>
    <message>
        <source>Configuração Complementar</source>
        <translation>Further settings</translation>
    </message>
    <message>
        <source>&amp;Excluir</source>
        <translation>&amp;Delete</translation>
    </message>
    <message>
        <source>Validação de Conexão</source>
        <translation>Connection check</translation>
    </message>
    <message>
        <source>Através deste assistente são testados os parâmetros de conexão com o banco de dados.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Monitor de Índices</source>
        <translation>Index monitor</translation>
    </message>
    <message>
        <source>Este assistente aciona a monitoração da utilização dos índices, permitindo a virtualização dos&lt;br&gt; índices com baixa utilização, melhorando a performance de inserção de dados no sistema.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Índices Virtuais</source>
        <translation>Virtual indexes</translation>
    </message>
    <message>
        <source>Este assistente permite que índices com baixa utilização sejam virtualizados, tomando como base &lt;br&gt;os resultados obtidos pelo monitoramento de índices.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Diagnóstico de Ambiente</source>
        <translation>Environment diagnosis</translation>
    </message>
    <message>
        <source>Este assistente permite a obtenção de Informações sobre o ambiente, configurações e logs da aplicação no Servidor, para diagnóstico de não-conformidades.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Identificar queries para monitoração</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Parâmetros de criação de tabelas</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Size:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Extent&lt;/b&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>-</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>+</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tabela:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Usar campo DECIMAL</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Acesso Direto</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CtreeServer:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lock time-out:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Utilizar acesso direto</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctree Database:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Usuário:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Utiliza serviço de Auditoria</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auditar Execução direta SQLExec</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auditar Chamada para Stored Procedures</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Utilizar usuário do ERP</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auditar Observações de Processo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Utilizar Conexão Única com Audit Trail</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Seleção de Tabelas a auditar </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Configurar Tabelas</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auditoria em todas as tabelas.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auditoria em tabelas pré-definidas.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Serviço de Auditoria</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Servidor:</source>
        <translation>Server:</translation>
    </message>
    <message>
        <source>1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nível:</source>
        <translation>Level:</translation>
    </message>
    <message>
        <source>Porta:</source>
        <translation>Port:</translation>
    </message>
</context>
<context>
    <name>newenvBase</name>
    <message>
        <source>Novo ambiente</source>
        <translation>New environment</translation>
    </message>
    <message>
        <source>Nome:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>&amp;Ok</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>Alt+O</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Cancelar</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>Alt+C</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
